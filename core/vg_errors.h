// Error types shared by the imaging core and the value streams.
#pragma once

#include <stdexcept>
#include <string>

// A text that cannot be read as a number.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An assignment between incompatible values.
class EAssignError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
