// A result as the tests compare it: every field on one line, the message to
// its length (never past the result's room for it).
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

#include "pnmval.h"

inline std::string message_of(const pnmval_result& result) {
  return std::string(result.message, std::min<std::size_t>(result.message_length, PNMVAL_MESSAGE_SIZE));
}

inline std::string fields_of(const pnmval_result& result) {
  return "valid " + std::to_string(result.valid) + " error " + pnmval_error_name(result.error) + " system " +
         std::to_string(result.system_error) + " format " + std::to_string(result.format) + " size " +
         std::to_string(result.width) + "x" + std::to_string(result.height) + " max " +
         std::to_string(result.max_value) + " line " + std::to_string(result.line) + " values " +
         std::to_string(result.values_read) + "/" + std::to_string(result.values_expected) + " message '" +
         message_of(result) + "'";
}
