// Boost.JSON and Boost.URL compiled in from their headers, for builds without Boost's libraries.
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
