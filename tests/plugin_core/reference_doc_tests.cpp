// The reference page lists every result code with its text and every trace
// channel with its component and flags. These tests read its tables and hold
// them against the code, so the page cannot drift from what a host sees.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "host/error_text.h"
#include "plugin_core/trace_channels.h"

namespace {

// A file that cannot be opened gives an empty text, not an error. The row counts checked at the
// end of each table's loop turn that into a failure.
std::string readReference() {
    std::ifstream in(QF_REFERENCE_DOC);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ReferenceDoc, EveryListedCodeHasItsTextAndEveryTextIsListed) {
    std::string const doc = readReference();
    // Captures eight upper case hex digits and the text cell. A row written with lower case digits
    // does not match, and its code is then reported as not listed by the scan below.
    std::regex const row(R"(\| `0x([0-9A-F]{8})` \| ([^|]+) \|)");
    std::set<Hmi::Result> listed;
    for (std::sregex_iterator it(doc.begin(), doc.end(), row), end; it != end; ++it) {
        auto const code = static_cast<Hmi::Result>(std::stoul((*it)[1].str(), nullptr, 16));
        std::string text = (*it)[2].str();
        // The cell's capture runs up to the next bar, so it includes the spaces that pad the
        // column.
        text.erase(text.find_last_not_of(' ') + 1);
        EXPECT_EQ(Hmi::ErrorText::getText(code, nullptr, nullptr), text) << (*it)[1];
        listed.insert(code);
    }
    // Without a lower bound, a changed table layout would match no rows and the loop above would
    // pass without checking anything.
    EXPECT_GE(listed.size(), 40u) << "the code table was not found";
    // The other direction: every code family the system returns, scanned for texts.
    for (Hmi::Result family : {0x00000000u, 0x001C9000u, 0x80000000u, 0x8000E000u, 0x800C9000u,
                               0x801C9000u, 0x802C9000u, 0x803C9000u, 0x80208000u, 0x80209000u}) {
        // The low byte of each family is zero, so combining gives 256 codes per family, 2560 in
        // all.
        for (Hmi::Result low = 0; low < 0x100; ++low) {
            Hmi::Result const code = family | low;
            // A code without a text of its own comes back as its hex form, so a difference from
            // that form means a text exists.
            bool const hasText =
                Hmi::ErrorText::getText(code, nullptr, nullptr) != Hmi::ErrorText::hexText(code);
            if (hasText) {
                EXPECT_TRUE(listed.count(code))
                    << Hmi::ErrorText::hexText(code) << " is not listed";
            }
        }
    }
}

// Turns the bits a channel has registered into the words the page uses. A bit equal to NO_FLAG was
// not registered and adds no name.
std::set<std::string> registeredFlags(Hmi::QF::TraceFlagBits const& bits) {
    std::set<std::string> names;
    auto add = [&](std::uint8_t bit, char const* name) {
        if (bit != Hmi::TraceEngine::NO_FLAG)
            names.insert(name);
    };
    add(bits.callbackCheck, "CallbackCheck");
    add(bits.callbackFull, "CallbackFull");
    add(bits.callFull, "CallFull");
    add(bits.callShort, "CallShort");
    add(bits.performance, "Performance");
    add(bits.work, "Work");
    return names;
}

TEST(ReferenceDoc, ChannelTableMatchesTheChannelsSetUp) {
    using Hmi::QF::TraceChannels;
    std::map<std::string, TraceChannels::Channel const*> const channels = {
        {"DataCache", &TraceChannels::dataCache()},
        {"DataRow", &TraceChannels::dataRow()},
        {"DataSetHeader", &TraceChannels::dataSetHeader()},
        {"QueryEngine", &TraceChannels::queryEngine()},
        {"QueryFilter", &TraceChannels::queryFilter()},
        {"QuerySelect", &TraceChannels::querySelect()},
        {"QueryProcessor", &TraceChannels::queryProcessor()},
    };
    std::string const doc = readReference();
    // Code rows are in the same document but have no backticks around their second cell, so this
    // pattern passes over them.
    std::regex const row(R"(\| `(\w+)` \| `(\w+)` \| ([^|]+) \|)");
    std::set<std::string> seen;
    for (std::sregex_iterator it(doc.begin(), doc.end(), row), end; it != end; ++it) {
        std::string const name = (*it)[1];
        auto const found = channels.find(name);
        // Must stop the test, because found is dereferenced below.
        ASSERT_NE(found, channels.end()) << "unknown channel " << name;
        std::set<std::string> flags;
        // Flag names start with a capital letter, so commas and lower case words in the cell are
        // skipped. A cell without such a word gives an empty set, which fits a channel with no
        // flags.
        std::regex const word(R"([A-Z]\w+)");
        // The iterators below point into this string, so it needs a named copy that outlives the
        // loop.
        std::string const list = (*it)[3];
        for (std::sregex_iterator w(list.begin(), list.end(), word), e; w != e; ++w)
            flags.insert(w->str());
        EXPECT_EQ(flags, registeredFlags(found->second->flags)) << name;
        seen.insert(name);
    }
    // Unknown names have already stopped the test, so equal sizes mean that every channel is
    // listed.
    EXPECT_EQ(seen.size(), channels.size());
}

} // namespace
