/*
 * Program entry; all the work is left to morvex::start_host.
 */
#include "start.h"

int main() { morvex::start_host(); }
