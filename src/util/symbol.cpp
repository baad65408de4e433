/*
 * Keeps the program path in a function-local static and derives a short name from it on each call;
 * until a path is set, the default applies.
 */
#include "util/symbol.hpp"

#include <iostream>

namespace util {

namespace {
std::string& ProgramPath() {
  static std::string path = "contract";
  return path;
}
}  // namespace

void SetProgramPath(std::string path) {
  ProgramPath() = std::move(path);
}

std::string SymbolFromPath(std::string_view program_path) {
  std::string s(program_path);
  // The search resumes at the cut itself, since erasing moves the following text there.
  for (auto pos = s.find(".exe"); pos != std::string::npos; pos = s.find(".exe", pos)) {
    s.erase(pos, 4);
  }
  auto cut = s.find_last_of("/\\");
  std::string piece = cut == std::string::npos ? s : s.substr(cut + 1);
  // The Windows release's diagnostics copy (contract-console.exe) is the same server.
  constexpr std::string_view kConsole = "-console";
  // A piece that is only "-console" stays whole, so this cut never leaves an empty name.
  if (piece.size() > kConsole.size() && piece.ends_with(kConsole))
    piece.erase(piece.size() - kConsole.size());
  return piece == "main" ? "contract" : piece;
}

std::string GetSymbol() {
  std::string symbol = SymbolFromPath(ProgramPath());
  std::cout << "GetSymbol======== " << symbol << "\n";
  return symbol;
}

}  // namespace util
