#pragma once
#include <string>
#include <string_view>

namespace util {

// The system's short name from a program path: every ".exe" removed, the last piece after
// "/" or "\", and "main" read as "contract".
std::string SymbolFromPath(std::string_view program_path);
// The symbol of this process (argument 0 as recorded at start).
std::string GetSymbol();
void SetProgramPath(std::string path);

}  // namespace util
