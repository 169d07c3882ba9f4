// The text of the error being handled, for the log line of a catch (...) that does not raise it
// again: every such catch says in the log what it caught.
#pragma once

#include <exception>
#include <string>

// Call inside a catch block only.
inline std::string CurrentErrorText() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an error of unknown kind";
    }
}
