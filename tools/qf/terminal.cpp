// Display widths come from the C library's wcwidth under a UTF-8 character
// locale of their own (the process's locale is left as it is), so that the
// tool's tables agree with the terminal on wide characters without a table of
// its own. Window sizes come from TIOCGWINSZ, resizes from SIGWINCH.
#include "terminal.h"

#include <csignal>
#include <cwchar>
#include <locale.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace qf {
namespace {

constexpr std::size_t kTabStop = 8;

// The first UTF-8 character locale that this system has; none gives
// (locale_t)0, and then every character counts one column.
locale_t utf8Locale() {
    static locale_t const locale = [] {
        for (char const* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"})
            if (locale_t l = ::newlocale(LC_CTYPE_MASK, name, locale_t(0)))
                return l;
        return locale_t(0);
    }();
    return locale;
}

// One decoded character of a text: its bytes and its columns (-1 for a
// control character).
struct Glyph {
    std::size_t bytes;
    int columns;
};

// Walks text one character at a time under the UTF-8 locale. An escape
// sequence (ESC [ ... final byte) is one glyph of no columns.
class Glyphs {
public:
    explicit Glyphs(std::string_view text) : m_text(text), m_previous(::uselocale(utf8Locale())) {}
    ~Glyphs() { ::uselocale(m_previous); }
    Glyphs(Glyphs const&) = delete;
    Glyphs& operator=(Glyphs const&) = delete;

    bool done() const { return m_at >= m_text.size(); }
    std::size_t at() const { return m_at; }
    bool escape() const { return m_escape; }

    Glyph next() {
        std::size_t const start = m_at;
        unsigned char const c = static_cast<unsigned char>(m_text[m_at]);
        m_escape = c == 0x1B && m_at + 1 < m_text.size() && m_text[m_at + 1] == '[';
        if (m_escape) {
            m_at += 2;
            while (m_at < m_text.size() && (m_text[m_at] < 0x40 || m_text[m_at] > 0x7E))
                ++m_at;
            m_at = std::min(m_at + 1, m_text.size());
            return {m_at - start, 0};
        }
        if (c < 0x80) {
            ++m_at;
            return {1, c < 0x20 || c == 0x7F ? -1 : 1};
        }
        wchar_t wide = 0;
        std::mbstate_t state{};
        std::size_t const n =
            std::mbrtowc(&wide, m_text.data() + m_at, m_text.size() - m_at, &state);
        if (n == 0 || n > m_text.size() - m_at) { // not UTF-8 here: one byte, one column
            ++m_at;
            return {1, 1};
        }
        m_at += n;
        if (utf8Locale() == locale_t(0))
            return {n, 1};
        int const w = ::wcwidth(wide);
        // C1 controls are controls; other characters the locale cannot show
        // take the one column of the terminal's replacement glyph.
        return {n, wide >= 0x80 && wide < 0xA0 ? -1 : w < 0 ? 1 : w};
    }

private:
    std::string_view m_text;
    locale_t m_previous;
    std::size_t m_at = 0;
    bool m_escape = false;
};

std::atomic<bool> g_resized{false};

extern "C" void onResize(int) {
    g_resized.store(true);
}

struct sigaction g_previousResize {};

} // namespace

std::size_t displayWidth(std::string_view text) {
    std::size_t columns = 0;
    for (Glyphs g(text); !g.done();) {
        int const w = g.next().columns;
        columns += w < 0 ? 1 : static_cast<std::size_t>(w);
    }
    return columns;
}

std::string printable(std::string_view text) {
    std::string out;
    std::size_t column = 0;
    for (Glyphs g(text); !g.done();) {
        std::size_t const from = g.at();
        Glyph const glyph = g.next();
        if (text[from] == '\t') {
            std::size_t const spaces = kTabStop - column % kTabStop;
            out.append(spaces, ' ');
            column += spaces;
        } else if (glyph.columns < 0 || g.escape()) {
            // An escape in a value would recolour or move the terminal.
            out += '?';
            ++column;
        } else {
            out.append(text.substr(from, glyph.bytes));
            column += static_cast<std::size_t>(glyph.columns);
        }
    }
    return out;
}

std::string fitWidth(std::string_view text, std::size_t columns) {
    std::size_t used = 0;
    bool coloured = false;
    for (Glyphs g(text); !g.done();) {
        std::size_t const from = g.at();
        Glyph const glyph = g.next();
        coloured = coloured || g.escape();
        std::size_t const w = glyph.columns < 0 ? 1 : static_cast<std::size_t>(glyph.columns);
        if (used + w > columns)
            return std::string(text.substr(0, from)) + (coloured ? "\033[0m" : "");
        used += w;
    }
    return std::string(text);
}

TerminalSize terminalSize(int fd) {
    struct winsize size {};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0)
        return {};
    return {size.ws_col, size.ws_row};
}

bool stderrIsTerminal() {
    return ::isatty(2) == 1;
}

ResizeWatch::ResizeWatch() {
    struct sigaction action {};
    action.sa_handler = onResize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART; // reads and waits elsewhere go on after a resize
    ::sigaction(SIGWINCH, &action, &g_previousResize);
}

ResizeWatch::~ResizeWatch() {
    ::sigaction(SIGWINCH, &g_previousResize, nullptr);
}

bool ResizeWatch::resized() {
    return g_resized.exchange(false);
}

} // namespace qf
