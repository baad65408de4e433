#pragma once
#include <exception>

#include "util/log.hpp"

namespace exception {

// Logs a caught fault with its text and a stack trace; call it from a catch block.
void Recover(std::exception_ptr fault, util::SourcePlace where = util::SourcePlace::Current());

}  // namespace exception
