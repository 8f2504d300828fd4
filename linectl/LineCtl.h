// linectl: the card's lines from the command line, through the same four operations of the
// driver library that Pindeck links, and its masked write where it has one.
#pragma once

#include <atomic>
#include <iosfwd>
#include <string>
#include <vector>

// Runs one command (Args without the program's name). Output goes to Out, messages to Err.
// Returns the exit code: 0 done, 1 the card is not there (or there is none), 2 a usage error.
// Nothing is written to a card unless every argument was good and the card is there. Stop ends
// a watch at its next poll.
int RunLineCtl(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err,
               const std::atomic<bool>& Stop);
