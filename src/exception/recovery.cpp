/*
 * Turns a caught exception into one log entry, rethrowing it to find its text by type. The stack
 * trace is taken here, so it shows the path to this call, not the throw.
 */
#include "exception/recovery.hpp"

#include <boost/stacktrace.hpp>
#include <sstream>
#include <string>

#include "util/log.hpp"

namespace exception {

void Recover(std::exception_ptr fault, util::SourcePlace where) {
  if (!fault) return;
  std::string text;
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (const std::string& s) {
    text = s;
  } catch (const char* s) {
    // Assigning a null pointer to a std::string is undefined.
    text = s ? s : "";
  } catch (...) {
    text = "unknown fault";
  }
  std::ostringstream stack;
  stack << boost::stacktrace::stacktrace();
  util::NewLog().Error(util::LogMsg(text, where), stack.str());
}

}  // namespace exception
