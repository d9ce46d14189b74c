// The load progress line: shown only when asked for and only for a load
// that outlasts the delay, rewritten in place, and erased at the end so that
// nothing of it stays in the output.
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <streambuf>
#include <thread>

#include "load_progress.h"

namespace {

using qf::LoadProgress;

// An output that the ticker writes while the test looks at how much came.
class SharedText : public std::streambuf {
public:
    std::string text() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }

protected:
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_text += traits_type::to_char_type(c);
        }
        return c;
    }
    std::streamsize xsputn(char const* s, std::streamsize n) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text.append(s, static_cast<std::size_t>(n));
        return n;
    }

private:
    std::mutex m_mutex;
    std::string m_text;
};

TEST(LoadProgress, TextGroupsRowsAndGivesMebibytes) {
    EXPECT_EQ(qf::progressText("big.csv", 1234567, 3 * 1024 * 1024 + 512 * 1024),
              "loading big.csv: 1,234,567 rows, 3.5 MiB read");
    EXPECT_EQ(qf::progressText("a.csv", 1, 0), "loading a.csv: 1 row, 0.0 MiB read");
    EXPECT_EQ(qf::progressText("a.csv", 999, 0), "loading a.csv: 999 rows, 0.0 MiB read");
}

TEST(LoadProgress, ALongLoadIsShownInPlaceAndErasedAtItsEnd) {
    SharedText shared;
    std::ostream err(&shared);
    {
        LoadProgress progress("big.csv", true, err, std::chrono::milliseconds(0));
        progress.counters().add(2000, 4096);
        // Drawn at least once with the count (a first draw may come before it).
        while (shared.text().find("2,000 rows") == std::string::npos)
            std::this_thread::yield();
        progress.finish();
    }
    std::string const text = shared.text();
    EXPECT_EQ(text.rfind('\r', 0), 0u) << text;
    EXPECT_NE(text.find("loading big.csv: 2,000 rows, 0.0 MiB read\033[K"), std::string::npos)
        << text;
    // Every draw ends by erasing the rest of the line, and the last step
    // erases the line itself.
    EXPECT_EQ(text.substr(text.size() - 4), "\r\033[K") << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
}

TEST(LoadProgress, ShortOrUnshownLoadsWriteNothing) {
    std::ostringstream shortLoad, unshown;
    {
        LoadProgress progress("a.csv", true, shortLoad, std::chrono::hours(1));
        progress.counters().add(10, 100);
    }
    {
        LoadProgress progress("a.csv", false, unshown, std::chrono::milliseconds(0));
        progress.counters().add(10, 100);
        progress.finish();
    }
    EXPECT_EQ(shortLoad.str(), "");
    EXPECT_EQ(unshown.str(), "");
}

} // namespace
