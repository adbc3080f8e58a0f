/*
 * Locks the Port state and marks it poisoned when an exception leaves a scope that holds the lock;
 * the next lock then aborts the program.
 */
#include "bridge/port_state.h"

#include <cstdlib>
#include <exception>
#include <iostream>

namespace morvex::bridge {

PortLock::PortLock(Port& port) : port_(port), lock_(port.mutex), exceptions_at_start_(std::uncaught_exceptions()) {
  if (port_.poisoned) {
    std::cerr << "the serial port state is poisoned: an earlier command failed while holding its lock\n";
    std::abort();
  }
}

PortLock::~PortLock() {
  // Comparing against the count taken at construction separates unwinding inside the locked scope
  // from a lock taken while another exception was already in flight.
  if (std::uncaught_exceptions() > exceptions_at_start_) port_.poisoned = true;
}

}  // namespace morvex::bridge
