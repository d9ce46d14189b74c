// The parse arena: room handed out aligned and kept apart across blocks, reserved room that
// needs no new block, and parsed trees that live in it while nodes made elsewhere, or texts
// that outgrow their node, are still freed with the tree (the ASan build checks the leaks).
#include "query_language/arena.h"
#include "query_language/squl_parser.h"
#include "tree_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace squlp;
using ql_test::firstSelect;
using ql_test::treeText;

TEST(QlArena, PiecesStayAlignedAndApartAcrossBlocks) {
    Arena arena;
    struct Piece {
        char* at;
        std::size_t size;
        char fill;
    };
    std::vector<Piece> pieces;
    // Sizes from one byte to more than a whole first block, so that several blocks are needed
    // and one piece takes a block of its own.
    for (std::size_t size : {1u, 3u, 16u, 40u, 700u, 5000u, 20000u, 7u, 64u}) {
        for (std::size_t align : {1u, 8u, 16u}) {
            char* at = static_cast<char*>(arena.allocate(size, align));
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(at) % align, 0u);
            char const fill = static_cast<char>('a' + pieces.size() % 26);
            std::memset(at, fill, size);
            pieces.push_back({at, size, fill});
        }
    }
    EXPECT_GT(arena.blockCount(), 1u);
    for (Piece const& p : pieces)
        EXPECT_EQ(std::string(p.at, p.size), std::string(p.size, p.fill));
    arena.release();
    EXPECT_EQ(arena.blockCount(), 0u);
}

TEST(QlArena, ReservedRoomNeedsNoNewBlock) {
    Arena arena;
    arena.allocate(100, 8);
    arena.reserve(20000); // more than the first block holds
    std::size_t const blocks = arena.blockCount();
    for (int i = 0; i < 100; ++i)
        arena.allocate(150, 16); // 100 pieces with their padding stay within 20000 bytes
    EXPECT_EQ(arena.blockCount(), blocks);
    EXPECT_EQ(arena.copy({}).size(), 0u);
    EXPECT_EQ(arena.copy("text"), "text");
}

TEST(QlArena, ParsedTreesLiveInTheResultsArena) {
    SQLParsingData data;
    ASSERT_TRUE(SQULParser::parse(data, "SELECT * WHERE a = 'it''s' AND \"b\"\"c\" IN (1, 2)"));
    ExprNode* where = firstSelect(data)->whereClause.get();
    EXPECT_EQ(treeText(where), "(AND (= a 'it's') (IN b\"c 1 2))");
    bool allInArena = true;
    forEachNode(where, [&](ExprNode* node) {
        allInArena = allInArena && node->inArena;
        return true;
    });
    EXPECT_TRUE(allInArena);
    // A node made on the heap under a parsed one, and a text that a parsed node owns, are freed
    // with the tree; a node taken out of the tree outlives it.
    where->operand->operand2 = makeStringLiteral(std::string(200, 'x'), false);
    ExprNode& column = *where->operand->operand;
    column.alias = column.keep(std::string(100, 'y'), nullptr);
    EXPECT_EQ(column.alias, std::string(100, 'y'));
    std::unique_ptr<ExprNode> kept = std::move(where->operand2->operand);
    EXPECT_TRUE(kept->inArena);
    kept.reset(); // an arena node deleted alone leaves its room to the arena
    data.clear();
    EXPECT_EQ(data.arena.blockCount(), 0u);
    // The holder parses again into a fresh arena.
    ASSERT_TRUE(SQULParser::parse(data, "SELECT * WHERE x > 1"));
    EXPECT_EQ(treeText(firstSelect(data)->whereClause.get()), "(> x 1)");
}

} // namespace
