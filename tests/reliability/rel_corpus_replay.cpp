// Replays every kept input of one fuzz target's corpus (seeds and the inputs
// of faults found and fixed) through the target's entry point in the ordinary
// test build. The entry point aborts on a broken property, so a regression
// fails this test.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size);

TEST(ReliabilityCorpus, EveryKeptInputStillPasses) {
    std::filesystem::path const corpus(QF_CORPUS_DIR);
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
    int replayed = 0;
    for (auto const& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<char> const bytes{std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()};
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<std::uint8_t const*>(bytes.data()),
                                         bytes.size()),
                  0);
        ++replayed;
    }
    EXPECT_GT(replayed, 0);
}
