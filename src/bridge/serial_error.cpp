#include "bridge/serial_error.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

namespace morvex::bridge {
namespace {

constexpr const char* kWriteZeroText = "failed to write whole buffer";
constexpr const char* kTimedOutText = "Operation timed out";

std::string system_message(int code) {
  char buffer[256];
  // GNU strerror_r: returns the message, in the user's language when the
  // program has set its locale.
  std::string text = strerror_r(code, buffer, sizeof buffer);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// A coarse classification of error numbers for the debug form.
const char* kind_name(int code) {
  switch (code) {
    case ENOENT: return "NotFound";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case EBUSY: return "ResourceBusy";
    case EAGAIN: return "WouldBlock";
    case ETIMEDOUT: return "TimedOut";
    case EINTR: return "Interrupted";
    case EINVAL: return "InvalidInput";
    case EPIPE: return "BrokenPipe";
    default: return "Uncategorized";
  }
}

std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

}  // namespace

SerialError SerialError::from_errno(int code) { return {Shape::os, code}; }
SerialError SerialError::write_zero() { return {Shape::write_zero, 0}; }
SerialError SerialError::timed_out() { return {Shape::timed_out, ETIMEDOUT}; }

std::string SerialError::message() const {
  switch (shape_) {
    case Shape::os: return system_message(code_);
    case Shape::write_zero: return kWriteZeroText;
    case Shape::timed_out: return kTimedOutText;
  }
  return {};
}

std::string SerialError::display() const {
  if (shape_ == Shape::os) return message() + " (os error " + std::to_string(code_) + ")";
  return message();
}

std::string SerialError::debug() const {
  switch (shape_) {
    case Shape::os:
      return "Os { code: " + std::to_string(code_) + ", kind: " + kind_name(code_) + ", message: " + quoted(message()) +
             " }";
    case Shape::write_zero: return "Custom { kind: WriteZero, error: " + quoted(kWriteZeroText) + " }";
    case Shape::timed_out: return "Custom { kind: TimedOut, error: " + quoted(kTimedOutText) + " }";
  }
  return {};
}

bool SerialError::is_timeout_kind() const {
  if (shape_ == Shape::timed_out) return true;
  if (shape_ != Shape::os) return false;
  // EAGAIN: the port reported readable but had nothing after all; EINTR: a
  // signal cut the wait short. Both mean "try again on the next pass".
  return code_ == EAGAIN || code_ == ETIMEDOUT || code_ == EINTR;
}

}  // namespace morvex::bridge
