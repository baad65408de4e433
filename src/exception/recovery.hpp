#pragma once
#include <exception>
#include <source_location>

namespace exception {

// Logs a caught fault with its text and a stack trace; call it from a catch block.
void Recover(std::exception_ptr fault,
             std::source_location where = std::source_location::current());

}  // namespace exception
