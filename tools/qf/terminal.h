// What qf needs to know about the terminal it writes to: how wide a text
// shows (East Asian wide characters and emoji take two columns, combining
// marks none, tabs up to the next stop), how large the window is, and
// whether it was resized since the last look.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qf {

// Columns that text takes on a terminal; escape sequences (colour) take none.
std::size_t displayWidth(std::string_view text);

// A table cell as it can be shown on one line: tabs expanded to spaces (stops
// every 8 columns from the cell's start), each other control character or
// escape sequence as one '?' (a value must not recolour or move the terminal).
std::string printable(std::string_view text);

// At most columns columns of text, cut at a character; colour that the cut
// leaves open is closed.
std::string fitWidth(std::string_view text, std::size_t columns);

struct TerminalSize {
    std::size_t columns = 80;
    std::size_t rows = 24;
};

// The window size of the terminal on file descriptor fd; 80x24 when it has none.
TerminalSize terminalSize(int fd);

bool stderrIsTerminal();

// Notices SIGWINCH while it lives (one at a time; the previous handler is
// restored when it goes).
class ResizeWatch {
public:
    ResizeWatch();
    ~ResizeWatch();
    ResizeWatch(ResizeWatch const&) = delete;
    ResizeWatch& operator=(ResizeWatch const&) = delete;
    // True once after each resize.
    bool resized();
};

} // namespace qf
