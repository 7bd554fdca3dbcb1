#pragma once

#include <string>

/// Writes `line` and a newline to standard error in one write(2), without waiting on it: a line
/// that standard error cannot take at once (a full pipe that nobody reads) is dropped, and one
/// that races another writer for the last room in a pipe gets a second at most, from a thread
/// that is left behind. A node that writes its verdict, or ends itself, must never hang on its
/// own message. Safe from any thread but not from a signal handler.
void say(const std::string &line);
