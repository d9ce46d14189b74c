// Syntax tree of the query language: the plain owned tree that a successful parse leaves
// behind, its construction operations (used by the grammar) and the result holder.
//
// An empty text stands for "none" (no alias, no name, no schema). Lists that may be absent
// (ExprNode::arguments) are held through a pointer; lists that always exist (select list, order
// items, group columns) are held by value.
//
// A parse places its expression nodes in the arena of its result holder: deleting such a node
// runs its destructor but leaves the room to the arena. An expression node's texts are views: of
// the parsed input or of the arena for a parsed node (building and freeing the tree costs no
// string work), of a copy that the node owns for one made without an arena. Nodes made without
// an arena live on the heap as usual; both kinds mix in one tree.
#pragma once

#include "query_language/arena.h"

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace squlp {

// Deepest expression tree the parser builds, counted in nodes from the root down to a leaf, where
// a left-deep chain of one precedence level (see continuesChain) counts as one node. Trees deeper
// than this are refused with "memory exhausted", so that every recursive walk over an accepted
// tree stays well inside a 1 MiB thread stack; the walks go along such chains in a loop, so a
// generated filter of any number of OR terms is accepted.
inline constexpr std::int32_t kMaxExpressionDepth = 1024;

enum class StatementKind : std::int32_t { Select = 0 };

enum class TableRefKind : std::int32_t { Name = 0, Select = 1, Join = 2 };

enum class JoinKind : std::int32_t { Inner = 0, Outer = 1, Left = 2, Right = 3, Cross = 4 };

enum class OrderDirection : std::int32_t { Ascending = 0, Descending = 1 };

enum class CastTarget : std::int32_t {
    None = 0,
    Text = 1,
    Integer = 2,
    Double = 3,
    Date = 4,
    Guid = 5,
    Cref = 6
};

enum class ExprKind : std::int32_t {
    IntLiteral = 0,
    FloatLiteral = 1,
    StringLiteral = 2,
    DateLiteral = 3,
    GuidLiteral = 4,
    CrefLiteral = 5,
    Star = 6,
    ColumnRef = 7,
    Cast = 8,
    FunctionCall = 9,
    ArithmeticOp = 10,
    LogicalOp = 11,
    ComparisonOp = 12,
    UnaryOp = 13,
    ListOp = 14,
    OrderItem = 15,
    BadDateLiteral = 16
};

enum class OperatorKind : std::int32_t {
    None = 0,
    Minus = 1,
    Plus = 2,
    Divide = 3,
    Multiply = 4,
    Modulo = 5,
    BitAnd = 6,
    BitXor = 7,
    BitOr = 8,
    And = 9,
    Or = 10,
    Xor = 11,
    Equals = 12,
    Less = 13,
    Greater = 14,
    NotEquals = 15,
    LessEq = 16,
    GreaterEq = 17,
    Like = 18,
    NotLike = 19,
    Not = 20,
    UnaryMinus = 21,
    IsNull = 22,
    IsNotNull = 23,
    Between = 24,
    NotBetween = 25,
    In = 26,
    NotIn = 27
};

enum class FunctionKind : std::int32_t {
    None = 0,
    POWER = 1,
    GETUTCDATE = 2,
    DATEPART = 3,
    DATEADD = 4,
    SUBSTRING = 5,
    CHOOSE = 6,
    COALESCE = 7,
    IIF = 8,
    ISNULL = 9,
    NULLIF = 10,
    MAXVAL = 11,
    MINVAL = 12,
    TYPE_OF = 13,
    TO_DATETIME = 14,
    TO_STRING = 15,
    TO_LREAL = 16,
    TO_ULINT = 17,
    TO_LINT = 18,
    TO_BOOL = 19,
    COUNT = 20,
    COUNTDIST = 21,
    AVG = 22,
    MAX = 23,
    MIN = 24,
    SUM = 25,
    CUSTOM = 26
};

// Source position of a token; lines and columns are zero-based, lastLine/lastColumn point just
// after the token, totalColumn counts every character consumed so far. A plain record, so that
// the parser's fixed stack of 200 locations costs nothing to set up: value-initialise one
// (TokenLocation{}) to start at the beginning of a text.
struct TokenLocation {
    std::int32_t firstLine;
    std::int32_t firstColumn;
    std::int32_t lastLine;
    std::int32_t lastColumn;
    std::int32_t totalColumn;
};

struct ExprNode;
using ExprList = std::vector<std::unique_ptr<ExprNode>>;

// Copies of texts that a node made without an arena owns, one piece per text, chained.
struct OwnedText {
    std::unique_ptr<OwnedText> next;
    std::unique_ptr<char[]> data;
};

// Expression node: a plain record; which fields matter depends on kind.
struct ExprNode {
    ExprKind kind = ExprKind::IntLiteral;
    FunctionKind function = FunctionKind::None;
    OperatorKind op = OperatorKind::None;
    CastTarget castTarget = CastTarget::None;
    OrderDirection orderDirection = OrderDirection::Ascending;
    bool isPartName = false;
    bool inBrackets = false;
    bool isQuotedName = false;
    bool inArena = false; // placed in an arena: its room is not given back on delete
    std::int64_t intValue = 0;
    double floatValue = 0.0;
    std::string_view text;     // string literal value; source text of date, GUID, CREF literals
    std::int64_t dateTime = 0; // seconds since 1970-01-01 00:00:00 UTC
    std::uint16_t dateMillis = 0;
    std::string_view name; // column name (empty: none)
    // Of a qualified column name: how many leading characters of name are the
    // qualifier (0: not qualified). Rendering needs it to escape each part.
    std::int32_t qualifierLength = 0;
    std::string_view alias; // alias written after the expression (empty: none)
    std::int32_t columnIndex = -1;
    std::string_view functionName;
    std::unique_ptr<ExprNode> operand; // first child; on a folded cast, the operand that was cast
    std::unique_ptr<ExprNode> operand2;
    std::unique_ptr<ExprList> arguments; // null where not used
    // Number of nodes on the longest path from this node down to a leaf (1 for a leaf), a chain
    // of one precedence level counted as one node (see continuesChain).
    std::int32_t depth = 1;
    // Number of nodes of the subtree that stand for a value (see standsAlone), this one
    // included: what a walk of its evaluation meets. Kept by the constructions, so that a plan
    // of the tree is sized without a walk; a tree changed by hand may hold a stale count.
    std::int32_t valueNodes = 1;
    // What the texts above view when the node has no arena to keep them in (null in a parse).
    std::unique_ptr<OwnedText> ownedTexts;

    ExprNode() = default;
    explicit ExprNode(ExprKind k) : kind(k) {}
    ExprNode(ExprNode const&) = delete;
    ExprNode& operator=(ExprNode const&) = delete;
    // Frees the subtree without recursion, so that even a degenerate tree cannot exhaust the stack.
    ~ExprNode();

    static void* operator new(std::size_t size) { return ::operator new(size); }
    static void* operator new(std::size_t size, Arena& arena) {
        return arena.allocate(size, alignof(ExprNode));
    }
    static void operator delete(void* node) noexcept { ::operator delete(node); }
    static void operator delete(void*, Arena&) noexcept {}
    // Destroys the node; only a heap node's room is freed.
    // A text that lives as long as the node: copied into arena when one is given, else into a
    // piece the node owns. For texts not known to outlive the tree (a folded value, a mapping).
    std::string_view keep(std::string_view value, Arena* arena);

    void operator delete(ExprNode* node, std::destroying_delete_t) noexcept {
        bool const inArena = node->inArena;
        node->~ExprNode();
        if (!inArena)
            ::operator delete(node);
    }
};

class SelectStatement;
struct JoinDefinition;
class TableRef;

class SQLStatement {
public:
    explicit SQLStatement(StatementKind kind) : m_type(kind) {}
    SQLStatement(SQLStatement const&) = delete;
    SQLStatement& operator=(SQLStatement const&) = delete;
    virtual ~SQLStatement() = default;
    virtual StatementKind type() const { return m_type; }
    virtual void print() const { print(0u); }
    virtual void print(unsigned indent) const;

    StatementKind m_type;
};

class TableRef {
public:
    TableRef() = default;
    explicit TableRef(TableRefKind kind) : type(kind) {}
    TableRef(TableRef const&) = delete;
    TableRef& operator=(TableRef const&) = delete;
    virtual ~TableRef();
    // Schema and "." when set, the table name, then " " and the alias when set.
    virtual std::string fullName() const;
    virtual void print(unsigned indent) const;

    TableRefKind type = TableRefKind::Name;
    std::string schema;
    std::string name;
    std::string alias;
    std::unique_ptr<SelectStatement> select;
    std::unique_ptr<std::vector<std::unique_ptr<TableRef>>> list;
    std::unique_ptr<JoinDefinition> join;
};

struct JoinDefinition {
    JoinDefinition() = default;
    JoinDefinition(JoinDefinition const&) = delete;
    JoinDefinition& operator=(JoinDefinition const&) = delete;
    virtual ~JoinDefinition() = default;

    JoinKind type = JoinKind::Inner;
    std::unique_ptr<TableRef> left;
    std::unique_ptr<TableRef> right;
    std::unique_ptr<ExprNode> condition;
};

struct OrderByDescription {
    OrderByDescription() = default;
    OrderByDescription(OrderByDescription const&) = delete;
    OrderByDescription& operator=(OrderByDescription const&) = delete;
    virtual ~OrderByDescription() = default;

    ExprList items; // each of kind OrderItem
};

struct GroupByDescription {
    GroupByDescription() = default;
    GroupByDescription(GroupByDescription const&) = delete;
    GroupByDescription& operator=(GroupByDescription const&) = delete;
    virtual ~GroupByDescription() = default;

    ExprList columns;
    std::unique_ptr<ExprNode> having;
};

class SelectStatement : public SQLStatement {
public:
    SelectStatement() : SQLStatement(StatementKind::Select) {}
    using SQLStatement::print;
    void print(unsigned indent) const override;

    bool distinct = false;
    ExprList selectList;
    std::unique_ptr<TableRef> fromTable;
    std::unique_ptr<ExprNode> whereClause;
    std::unique_ptr<GroupByDescription> groupBy;
    std::unique_ptr<OrderByDescription> order;
};

// Result holder of a parse.
class SQLParsingData {
public:
    SQLParsingData() = default;
    SQLParsingData(SQLParsingData const&) = delete;
    SQLParsingData& operator=(SQLParsingData const&) = delete;
    virtual ~SQLParsingData() { statements.clear(); }

    void addStatement(std::unique_ptr<SQLStatement> statement);
    // Deletes every statement, gives back the arena and resets the error fields.
    void clear();

    // The room of the parsed expression nodes and token texts; it outlives the statements.
    Arena arena;
    std::vector<std::unique_ptr<SQLStatement>> statements;
    bool isValid = true;
    std::string errorMessage;
    std::int32_t errorLine = -1;
    std::int32_t errorColumn = -1;
};

// ---- construction operations (the grammar builds the tree through these) ----
// Each places its node in arena when one is given, else on the heap. With an arena, the texts
// given are viewed and must live as long as it (a parse's token texts do); without one, the node
// keeps copies of its own.

std::unique_ptr<ExprNode> makeIntLiteral(std::int64_t value, Arena* arena = nullptr);
std::unique_ptr<ExprNode> makeFloatLiteral(double value, Arena* arena = nullptr);
std::unique_ptr<ExprNode> makeStringLiteral(std::string_view text, bool isPartName,
                                            Arena* arena = nullptr);
std::unique_ptr<ExprNode> makeStar(Arena* arena = nullptr);
// qualifier may be empty. A lone double-quoted name loses its quotes and is marked quoted.
std::unique_ptr<ExprNode> makeColumn(std::string_view qualifier, std::string_view name,
                                     Arena* arena = nullptr);
// kind is DateLiteral, GuidLiteral or CrefLiteral; a date that cannot be read gives BadDateLiteral.
std::unique_ptr<ExprNode> makeTypedLiteral(std::string_view text, ExprKind kind,
                                           Arena* arena = nullptr);
// Folds a cast of a literal at once, keeping the cast operand (see the cast table).
std::unique_ptr<ExprNode> makeCast(std::unique_ptr<ExprNode> operand, CastTarget target,
                                   Arena* arena = nullptr);
std::unique_ptr<ExprNode> makeFunction(FunctionKind kind, std::unique_ptr<ExprNode> a = nullptr,
                                       std::unique_ptr<ExprNode> b = nullptr,
                                       std::unique_ptr<ExprNode> c = nullptr,
                                       Arena* arena = nullptr);
std::unique_ptr<ExprNode> makeListFunction(FunctionKind kind, std::string_view name,
                                           std::unique_ptr<ExprList> list, Arena* arena = nullptr);
std::unique_ptr<ExprNode> makeUnary(OperatorKind op, std::unique_ptr<ExprNode> operand,
                                    bool inBrackets, Arena* arena = nullptr);
std::unique_ptr<ExprNode> makeBinary(std::unique_ptr<ExprNode> left, OperatorKind op,
                                     std::unique_ptr<ExprNode> right, Arena* arena = nullptr);
std::unique_ptr<ExprNode> makeRange(std::unique_ptr<ExprNode> value, OperatorKind op,
                                    std::unique_ptr<ExprNode> low, std::unique_ptr<ExprNode> high,
                                    Arena* arena = nullptr);
std::unique_ptr<ExprNode> makeMembership(std::unique_ptr<ExprNode> value, OperatorKind op,
                                         std::unique_ptr<ExprList> list, Arena* arena = nullptr);
// Turns a column, TO_ conversion or function call into an order item with the direction.
std::unique_ptr<ExprNode> makeOrderItem(std::unique_ptr<ExprNode> expr, OrderDirection direction);

// Node kind of an operator: ArithmeticOp, LogicalOp, ComparisonOp, UnaryOp or ListOp.
ExprKind operatorNodeKind(OperatorKind op);

// Precedence level of a left-associative binary operator (OR; AND; XOR; + -; * / %; & ^ |),
// by operator kind; 0 for every other operator.
inline constexpr std::int8_t kChainLevels[] = {0, 4, 4, 5, 5, 5, 6, 6, 6, 2, 1, 3, 0, 0,
                                               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
static_assert(sizeof(kChainLevels) == std::size_t(OperatorKind::NotIn) + 1);

constexpr int chainLevel(OperatorKind op) noexcept {
    return kChainLevels[static_cast<std::size_t>(op)];
}

// True when child, the left operand of parent, continues parent's left-deep chain: both are
// binary operators of one left-associative precedence level (OR; AND; XOR; + -; * / %; & ^ |),
// and child was not written in brackets and has no alias. A text such as "a = 0 OR a = 1 OR ..."
// parses into one such chain; walks over a tree go down a chain in a loop, not by recursion.
// Inline: every node built and every walk asks it.
inline bool continuesChain(ExprNode const& parent, ExprNode const& child) noexcept {
    bool const binary = parent.kind == ExprKind::ArithmeticOp || parent.kind == ExprKind::LogicalOp;
    int const level = binary ? chainLevel(parent.op) : 0;
    return level != 0 && child.kind == parent.kind && chainLevel(child.op) == level &&
           !child.inBrackets && child.alias.empty();
}

// The links of the chain that starts at node, node first and the innermost link last; node alone
// when its left operand does not continue it.
std::vector<ExprNode const*> chainLinks(ExprNode const& node);

// Calls visit(node) for root and every node below it, a parent before its children and the
// children in order (operand, operand2, arguments), without recursion. When visit returns false
// the node's children are skipped. Node is ExprNode or ExprNode const.
// The work list waits in place while it is short (the usual tree); only a wide or deep one
// moves on to the heap, so a walk over a small tree allocates nothing.
template <class Node, class Visit> void forEachNode(Node* root, Visit&& visit) {
    if (root == nullptr)
        return;
    constexpr std::size_t kLocal = 32;
    Node* local[kLocal];
    std::size_t localCount = 0;
    std::vector<Node*> more;
    auto push = [&](Node* node) {
        if (localCount < kLocal && more.empty())
            local[localCount++] = node;
        else
            more.push_back(node);
    };
    push(root);
    while (localCount > 0 || !more.empty()) {
        Node* node = nullptr;
        if (!more.empty()) {
            node = more.back();
            more.pop_back();
        } else {
            node = local[--localCount];
        }
        if (!visit(node))
            continue;
        // Pushed last to first, so that the first child is visited next.
        if (node->arguments)
            for (auto it = node->arguments->rbegin(); it != node->arguments->rend(); ++it)
                if (*it)
                    push(it->get());
        if (node->operand2)
            push(node->operand2.get());
        if (node->operand)
            push(node->operand.get());
    }
}

// True for the kinds of literals and column references: a node of one stands alone, whatever
// it holds below (a folded cast keeps its operand only for rendering).
constexpr bool standsAlone(ExprKind kind) noexcept {
    return kind == ExprKind::ColumnRef || kind <= ExprKind::CrefLiteral;
}

// True for the node kinds of operators (ArithmeticOp to ListOp).
constexpr bool isOperatorNodeKind(ExprKind kind) noexcept {
    return kind >= ExprKind::ArithmeticOp && kind <= ExprKind::ListOp;
}

} // namespace squlp
