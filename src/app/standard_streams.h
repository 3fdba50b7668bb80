#pragma once
// Standard output and error as the wallet's results leave through them: a
// result that could not be written is a failure, not a silent success.

#include <cstdio>
#include <string_view>

namespace talvorn {

// Makes sure that descriptors 0, 1 and 2 are open, so that no file or socket
// the wallet opens later takes the number of a closed one: a result written
// to a closed standard output would otherwise land in the lock file or go to
// the node. A closed one is filled with /dev/null opened the other way round,
// so that writing to a closed standard output still fails (EBADF).
void occupy_closed_standard_fds();

// A reader that has gone away (a closed pipe) becomes a failed write (EPIPE)
// instead of killing the process with SIGPIPE, so that the wallet can say
// what happened. Set only once the command's work is done: until then the
// signal ends the process as usual.
void ignore_broken_pipe_signal();

// Whether stream is a terminal, decided for each stream on its own.
bool is_terminal(std::FILE* stream);

// Writes text and a line end and flushes; returns 0, or the errno of the
// first write that failed. On a terminal the text is shown with every
// control character escaped (terminal_safe): a node's reply or a file's
// value cannot drive the screen. To a pipe or a file it goes out as it is.
[[nodiscard]] int write_line(std::FILE* stream, std::string_view text);
// As write_line, and as it is on a terminal too: for text made of printable
// ASCII already (JSON written for a terminal), where an escape added would
// change what it says.
[[nodiscard]] int write_line_as_is(std::FILE* stream, std::string_view text);

// For a notice on standard error beside the result: when even that cannot
// be written there is no one left to tell, and the exit status still says
// how the command ended.
void write_notice(std::FILE* stream, std::string_view text);

}  // namespace talvorn
