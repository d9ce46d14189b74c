// The compiled condition: building the step list from a plan, and running it
// with the general evaluator's rules for the kinds it covers (a boolean column
// counts as the integer 0 or 1, a NULL operand makes a comparison false, a
// multilingual text reads in the evaluation's language).
#include "evaluation/compiled_predicate.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#include "evaluation/comparison_rules.h"
#include "interfaces/data_row.h"

namespace Hmi::QF {

namespace {

using squlp::ExprKind;
using squlp::OperatorKind;
using Outcome = CompiledPredicate::Outcome;
using Pattern = CompiledPredicate::Pattern;
using Step = CompiledPredicate::Step;
using StepKind = CompiledPredicate::StepKind;
using LiteralKind = CompiledPredicate::LiteralKind;
using LeafTest = CompiledPredicate::LeafTest;

// Deepest tree a program is made for (its stack and columns: see the class);
// deeper ones stay with the general evaluator.
constexpr std::size_t kMaxDepth = 64;

// A comparison operator as the outcomes of a three-way comparison it accepts:
// bit 0 less, bit 1 equal, bit 2 greater.
constexpr std::uint8_t kEqualMask = 0b010;
constexpr std::uint8_t kNotEqualMask = 0b101;

std::uint8_t maskOf(OperatorKind op) noexcept {
    switch (op) {
    case OperatorKind::Equals:
        return kEqualMask;
    case OperatorKind::NotEquals:
        return kNotEqualMask;
    case OperatorKind::Less:
        return 0b001;
    case OperatorKind::Greater:
        return 0b100;
    case OperatorKind::LessEq:
        return 0b011;
    case OperatorKind::GreaterEq:
        return 0b110;
    default:
        return 0;
    }
}

// The mask with the operands swapped: "5 < a" is "a > 5".
std::uint8_t mirrored(std::uint8_t mask) noexcept {
    return std::uint8_t(((mask & 1u) << 2) | (mask & 2u) | ((mask >> 2) & 1u));
}

bool isLiteralKind(ExprKind k) noexcept {
    return k >= ExprKind::IntLiteral && k <= ExprKind::CrefLiteral;
}

// The value an operand stands for when it is fixed: a literal or a reserved
// name's constant; null for anything read at evaluation time.
Hmi::Variable const* fixedValue(PlanNode const* p) noexcept {
    if (isLiteralKind(p->kind)) {
        return p->literal.get();
    }
    if (p->kind == ExprKind::ColumnRef) {
        return p->constant;
    }
    return nullptr;
}

bool isColumn(PlanNode const* p) noexcept {
    return p->kind == ExprKind::ColumnRef && p->constant == nullptr;
}

bool isPatternRun(char c) noexcept {
    return c == '*' || c == '%';
}

bool isPlainAscii(std::string_view literal) noexcept {
    for (char const c : literal) {
        unsigned char const b = static_cast<unsigned char>(c);
        if (b >= 0x80 || isPatternRun(c) || c == '?' || c == '_' || c == '\\') {
            return false;
        }
    }
    return true;
}

// The shape of a LIKE pattern, the same reading the text's wildcard match
// makes of "lit", "lit%", "%lit" and "%lit%" with a literal of plain ASCII.
Pattern classify(std::string_view pattern, std::string_view& literal) noexcept {
    std::size_t first = 0;
    while (first < pattern.size() && isPatternRun(pattern[first])) {
        ++first;
    }
    if (first == pattern.size()) {
        return first > 0 ? Pattern::Any : Pattern::Empty;
    }
    std::size_t last = pattern.size();
    while (last > first && isPatternRun(pattern[last - 1])) {
        --last;
    }
    literal = pattern.substr(first, last - first);
    if (!isPlainAscii(literal)) {
        literal = pattern;
        return Pattern::General;
    }
    bool const leading = first > 0;
    bool const trailing = last < pattern.size();
    if (leading && trailing) {
        return Pattern::Contains;
    }
    if (leading) {
        return Pattern::Suffix;
    }
    return trailing ? Pattern::Prefix : Pattern::Exact;
}

// Whether needle (not empty) occurs in text: each place of its first byte
// found by memchr (which scans many bytes at a time), then the rest compared
// in place, with no call for the short needles of a pattern.
bool containsText(std::string_view text, std::string_view needle) noexcept {
    std::size_t const m = needle.size();
    if (m > text.size()) {
        return false;
    }
    char const* at = text.data();
    char const* const lastStart = text.data() + (text.size() - m);
    while (at <= lastStart) {
        auto const* const found =
            static_cast<char const*>(std::memchr(at, needle[0], std::size_t(lastStart - at) + 1));
        if (found == nullptr) {
            return false;
        }
        std::size_t i = 1;
        while (i < m && found[i] == needle[i]) {
            ++i;
        }
        if (i == m) {
            return true;
        }
        at = found + 1;
    }
    return false;
}

bool likeMatches(Step const& s, std::string_view text) noexcept {
    switch (s.pattern) {
    case Pattern::Any:
        return true;
    case Pattern::Empty:
        return text.empty();
    case Pattern::Exact:
        return text == s.text;
    case Pattern::Prefix:
        return text.starts_with(s.text);
    case Pattern::Suffix:
        return text.ends_with(s.text);
    case Pattern::Contains:
        return containsText(text, s.text);
    case Pattern::General:
        break;
    }
    return s.literalFirst ? Hmi::TextVar::wildCompare(s.text, text) == 1
                          : Hmi::TextVar::wildCompare(text, s.text) == 1;
}

// The cell of a present value that is not a holder, as the steps read it: a
// boolean as its integer, a multilingual text in the evaluation's language.
Cell cellOf(Hmi::Variable const* v, std::uint32_t languageId) noexcept {
    Cell c;
    switch (v->type()) {
    case Hmi::VT_LONG:
        c.kind = CellKind::Integer;
        c.integer = static_cast<Hmi::LongVar const*>(v)->value();
        break;
    case Hmi::VT_BIT:
        c.kind = CellKind::Boolean;
        c.integer = static_cast<Hmi::BitVar const*>(v)->value() ? 1 : 0;
        break;
    case Hmi::VT_FLOAT:
        c.kind = CellKind::Real;
        c.real = static_cast<Hmi::FloatVar const*>(v)->value();
        break;
    case Hmi::VT_TIME:
        c.kind = CellKind::Time;
        c.integer = static_cast<Hmi::TimeVar const*>(v)->seconds();
        c.milliseconds = static_cast<Hmi::TimeVar const*>(v)->milliseconds();
        break;
    case Hmi::VT_TEXT:
        c.kind = CellKind::Text;
        c.setText(static_cast<Hmi::TextVar const*>(v)->view());
        break;
    case Hmi::VT_LANG_TEXT:
        c.kind = CellKind::Text;
        c.setText(static_cast<Hmi::LangTextVar const*>(v)->getTextByGlobalId(languageId).view());
        break;
    case Hmi::VT_UUID:
        c.kind = CellKind::Uuid;
        c.value = v;
        break;
    case Hmi::VT_OSMAR_IDENTIFIER:
        c.kind = CellKind::Identifier;
        break;
    default:
        c.kind = CellKind::Other;
        break;
    }
    return c;
}

// A value as the steps read it: holders unwrapped, an empty one NULL.
Cell resolve(Hmi::Variable const* value, std::uint32_t languageId) noexcept {
    while (value != nullptr) {
        auto const* wrapped = value->as<Hmi::AnyTypeVar>();
        if (wrapped == nullptr) {
            return cellOf(value, languageId);
        }
        value = wrapped->get();
    }
    Cell c;
    c.kind = CellKind::Null;
    return c;
}

// A column of a row or value set; false for what only the general evaluator
// may answer (a name to ask the provider for).
bool readColumn(PlanNode const* p, EvalContext const& ctx, Cell& out) {
    Hmi::Variable const* value = nullptr;
    if (ctx.row != nullptr) {
        if (p->columnIndex < 0) {
            return false;
        }
        value = ctx.row->GetColumnValue(static_cast<std::uint32_t>(p->columnIndex));
    } else if (ctx.values != nullptr) {
        std::uint32_t const i =
            indexOfColumn(*ctx.values, p->alias().view(), p->name().view(), p->nameHint);
        if (i == Hmi::MappingVar::kNotFound) {
            return false;
        }
        value = ctx.values->getValueAt(i);
    }
    out = resolve(value, ctx.languageId);
    return true;
}

constexpr std::uint16_t bitOf(CellKind k) noexcept {
    return std::uint16_t(1u << unsigned(k));
}

// Whether a leaf gives a verdict on a cell of kind k (NULL always does; an
// unexpected kind goes to the general evaluator).
constexpr bool answersKind(Step const& s, CellKind k) noexcept {
    if (k == CellKind::Null) {
        return true;
    }
    switch (s.kind) {
    case StepKind::IsNull:
    case StepKind::IsNotNull:
        // The kinds whose normal form is never NULL.
        return k != CellKind::Other && k != CellKind::Value;
    case StepKind::Like:
        return k == CellKind::Text;
    default:
        break;
    }
    switch (s.literalKind) {
    case LiteralKind::Integer:
        return k == CellKind::Integer || k == CellKind::Boolean;
    case LiteralKind::Real:
        return k == CellKind::Real;
    case LiteralKind::Time:
        return k == CellKind::Time;
    case LiteralKind::Text:
        return k == CellKind::Text;
    case LiteralKind::Uuid:
        return k == CellKind::Uuid;
    }
    return false;
}

// The cell kinds that a leaf of kind and literal kind answers (answersKind
// over every kind), worked out once for every pair.
constexpr std::size_t kStepKinds = std::size_t(StepKind::Not) + 1;
constexpr std::size_t kLiteralKinds = std::size_t(LiteralKind::Uuid) + 1;
constexpr auto kAnsweredKinds = [] {
    std::array<std::array<std::uint16_t, kLiteralKinds>, kStepKinds> table{};
    for (std::size_t kind = 0; kind < kStepKinds; ++kind) {
        for (std::size_t literal = 0; literal < kLiteralKinds; ++literal) {
            Step s;
            s.kind = StepKind(kind);
            s.literalKind = LiteralKind(literal);
            for (unsigned k = 0; k <= unsigned(CellKind::Other); ++k) {
                if (answersKind(s, CellKind(k))) {
                    table[kind][literal] |= bitOf(CellKind(k));
                }
            }
        }
    }
    return table;
}();

template <class T> int signOf(T const& a, T const& b) noexcept {
    return (b < a) - (a < b);
}

// Whether the outcome sign (-1, 0, 1: the column below, equal to, above the
// literal) is one the comparison's mask accepts (bit 0: less, 1: equal, 2:
// greater).
bool accepts(std::uint8_t mask, int sign) noexcept {
    return ((mask >> (sign + 1)) & 1u) != 0;
}

// The test a leaf makes, decided once from its step: one switch per leaf run.
LeafTest testOf(Step const& s) noexcept {
    switch (s.kind) {
    case StepKind::IsNull:
        return LeafTest::IsNull;
    case StepKind::IsNotNull:
        return LeafTest::IsNotNull;
    case StepKind::Like:
        return LeafTest::Like;
    default:
        break;
    }
    switch (s.literalKind) {
    case LiteralKind::Integer:
        return LeafTest::Integer;
    case LiteralKind::Real:
        return LeafTest::Real;
    case LiteralKind::Time:
        return LeafTest::Time;
    case LiteralKind::Text:
        // = and <> need no order.
        return s.mask == kEqualMask || s.mask == kNotEqualMask ? LeafTest::TextEquality
                                                               : LeafTest::TextOrder;
    case LiteralKind::Uuid:
        return LeafTest::Uuid;
    }
    return LeafTest::Integer;
}

bool isJoin(StepKind kind) noexcept {
    return kind == StepKind::And || kind == StepKind::Or || kind == StepKind::Xor;
}

// A step that gives a verdict of its own: a test of a cell, or TRUE or FALSE.
bool isLeaf(StepKind kind) noexcept {
    return !isJoin(kind) && kind != StepKind::Not;
}

Step makeStep(StepKind kind, OperatorKind op = OperatorKind::None) noexcept {
    Step s;
    s.kind = kind;
    s.op = op;
    return s;
}

// The column and the fixed value of a binary node, in either order; false
// for any other pair of operands.
bool takeOperands(PlanNode const* node, Step& s) noexcept {
    if (node->operand == nullptr || node->operand2 == nullptr) {
        return false;
    }
    PlanNode const* other = nullptr;
    if (isColumn(node->operand)) {
        s.column = node->operand;
        other = node->operand2;
    } else if (isColumn(node->operand2)) {
        s.column = node->operand2;
        other = node->operand;
        s.literalFirst = true;
    } else {
        return false;
    }
    s.literal = fixedValue(other);
    return s.literal != nullptr;
}

} // namespace

// The steps as compileNode makes them: in place for a condition of the usual
// size, on the heap beyond it. The program's block is sized from them once
// they are all made, so that it takes one allocation.
class CompiledPredicate::Scratch {
public:
    void push_back(Step const& s) {
        if (m_count < kLocal) {
            new (local() + m_count++) Step(s);
            return;
        }
        if (m_more.empty()) {
            m_more.assign(local(), local() + kLocal);
        }
        m_more.push_back(s);
        ++m_count;
    }
    std::size_t size() const noexcept { return m_count; }
    Step const* data() const noexcept { return m_more.empty() ? local() : m_more.data(); }

private:
    static constexpr std::size_t kLocal = 32;
    Step* local() noexcept { return std::launder(reinterpret_cast<Step*>(m_local)); }
    Step const* local() const noexcept {
        return std::launder(reinterpret_cast<Step const*>(m_local));
    }
    alignas(Step) std::byte m_local[kLocal * sizeof(Step)]; // not set up: filled as made
    std::vector<Step> m_more;
    std::size_t m_count = 0;
};

namespace {

// What the preparation of a program asks of its steps as a whole.
struct StepCensus {
    std::size_t deepest = 0; // the deepest stack the steps run on
    bool hasXor = false;
    std::size_t columnSteps = 0; // steps that read a column
};

StepCensus censusOf(Step const* steps, std::size_t count) noexcept {
    StepCensus c;
    std::size_t depth = 0;
    for (Step const* s = steps; s != steps + count; ++s) {
        depth = isJoin(s->kind) ? depth - 1 : (s->kind == StepKind::Not ? depth : depth + 1);
        c.deepest = depth > c.deepest ? depth : c.deepest;
        c.hasXor = c.hasXor || s->kind == StepKind::Xor;
        c.columnSteps += s->column != nullptr ? 1 : 0;
    }
    return c;
}

} // namespace

void CompiledPredicate::clear() noexcept {
    m_steps.clear();
    m_columnNodes.clear();
    m_columns.clear();
    m_columnAnswers.clear();
    m_allBound = false;
    m_leafPerColumn = false;
    m_firstLeaf = -1;
    m_id = 0;
}

bool CompiledPredicate::compile(PlanNode const* root, squlp::Arena& arena) noexcept {
    clear();
    bool prepared = false;
    try {
        Scratch steps;
        if (root != nullptr && compileNode(root, 0, steps)) {
            StepCensus const census = censusOf(steps.data(), steps.size());
            // The stack the program needs: refused when deeper than the run's own.
            if (census.deepest <= kMaxStack) {
                placeLists(steps, arena);
                prepared = prepareRun(census.hasXor, census.columnSteps);
            }
        }
    } catch (...) {
        prepared = false; // out of memory: the tree evaluator answers instead
    }
    if (!prepared) {
        clear();
    }
    return prepared;
}

namespace {

// Two column references read the same value: one bound column, or one name
// (and alias) of a value set. Names are kept apart even when bound alike, as
// a value set looks each one up by itself.
bool sameColumn(PlanNode const* a, PlanNode const* b) noexcept {
    if (a == b) {
        return true;
    }
    return a->columnIndex == b->columnIndex && a->name().view() == b->name().view() &&
           a->alias().view() == b->alias().view();
}

constexpr std::size_t kMaxColumns = CompiledPredicate::kMaxColumns;

// The order in which a cell source is read: bound columns ascending, the
// unbound ones (never read from a source) last.
std::uint32_t readOrder(PlanNode const* p) noexcept {
    return p->columnIndex < 0 ? UINT32_MAX : std::uint32_t(p->columnIndex);
}

// Puts columns (in order of first use) in read order; gives each first-use
// place its place in that order.
std::array<std::uint8_t, kMaxColumns> sortByReadOrder(PlanNode const** columns,
                                                      std::size_t count) noexcept {
    // A stable insertion sort of the places: a handful of columns, and no
    // buffer to take.
    std::array<std::uint8_t, kMaxColumns> byOrder; // sorted position -> first-use place
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t const key = readOrder(columns[i]);
        std::size_t j = i;
        for (; j > 0 && readOrder(columns[byOrder[j - 1]]) > key; --j) {
            byOrder[j] = byOrder[j - 1];
        }
        byOrder[j] = std::uint8_t(i);
    }
    std::array<PlanNode const*, kMaxColumns> firstUse;
    std::copy(columns, columns + count, firstUse.begin());
    std::array<std::uint8_t, kMaxColumns> rank{}; // first-use place -> sorted position
    for (std::size_t r = 0; r < count; ++r) {
        columns[r] = firstUse[byOrder[r]];
        rank[byOrder[r]] = std::uint8_t(r);
    }
    return rank;
}

} // namespace

void CompiledPredicate::placeLists(Scratch const& made, squlp::Arena& arena) {
    std::size_t const count = made.size();
    std::size_t const columns = std::min(count, kMaxColumns); // at most one per step
    // The lists by falling alignment, each part's size a multiple of the
    // next one's alignment.
    // The node list holds pointers: their size is meant.
    // NOLINTBEGIN(bugprone-sizeof-expression)
    static_assert(sizeof(Step) % alignof(PlanNode const*) == 0 &&
                  sizeof(PlanNode const*) % alignof(std::uint32_t) == 0);
    std::size_t const nodesAt = count * sizeof(Step);
    std::size_t const columnsAt = nodesAt + columns * sizeof(PlanNode const*);
    // NOLINTEND(bugprone-sizeof-expression)
    std::size_t const answersAt = columnsAt + columns * sizeof(std::uint32_t);
    static_assert(alignof(Step) <= alignof(std::max_align_t), "the arena aligns no further");
    auto* const block = static_cast<std::byte*>(
        arena.allocate(answersAt + columns * sizeof(std::uint16_t), alignof(Step)));
    std::memcpy(block, made.data(), count * sizeof(Step));
    m_steps.place(block, count);
    m_columnNodes.place(block + nodesAt);
    m_columns.place(block + columnsAt);
    m_columnAnswers.place(block + answersAt);
}

bool CompiledPredicate::prepareRun(bool hasXor, std::size_t columnSteps) {
    // An id no other program has had, for what sources remember of it.
    static std::atomic<std::uint64_t> lastId{0};
    m_id = lastId.fetch_add(1, std::memory_order_relaxed) + 1;
    for (Step& s : m_steps) {
        if (s.column == nullptr) {
            continue;
        }
        auto at = std::find_if(m_columnNodes.begin(), m_columnNodes.end(),
                               [&](PlanNode const* p) { return sameColumn(p, s.column); });
        if (at == m_columnNodes.end()) {
            if (m_columnNodes.size() == kMaxColumns) {
                return false;
            }
            m_columnNodes.push_back(s.column);
            at = m_columnNodes.end() - 1;
        }
        s.slot = std::uint8_t(at - m_columnNodes.begin()); // by first use, until sorted below
    }
    std::array<std::uint8_t, kMaxColumns> const rank =
        sortByReadOrder(m_columnNodes.data(), m_columnNodes.size());
    m_allBound = true;
    for (PlanNode const* p : m_columnNodes) {
        m_columns.push_back(readOrder(p));
        m_columnAnswers.push_back(std::uint16_t(0xFFFF));
        m_allBound = m_allBound && p->columnIndex >= 0;
    }
    for (Step& s : m_steps) {
        if (s.column == nullptr) {
            continue;
        }
        s.slot = rank[s.slot];
        s.test = testOf(s);
        m_columnAnswers[s.slot] &= kAnsweredKinds[std::size_t(s.kind)][std::size_t(s.literalKind)];
    }
    // XOR needs both operands: such a program runs on its stack, in full.
    bool const linked = !hasXor;
    if (linked) {
        linkLeaves();
    }
    m_leafPerColumn = linked && columnSteps == m_columnNodes.size();
    linkRun(linked);
    return true;
}

void CompiledPredicate::linkRun(bool linked) noexcept {
    for (Step& s : m_steps) {
        if (s.column != nullptr) {
            s.columnIndex = m_columns[s.slot];
        }
    }
    if (!linked) {
        m_firstLeaf = -1;
        return;
    }
    // A link to TRUE or FALSE goes straight on to where that constant leads,
    // so the run never stops at one; links only go forward, so this ends.
    auto pastConstants = [&](std::int32_t step) {
        while (step >= 0 && m_steps[std::size_t(step)].kind == StepKind::Constant) {
            Step const& c = m_steps[std::size_t(step)];
            step = c.constant ? c.onTrue : c.onFalse;
        }
        return step;
    };
    for (Step& s : m_steps) {
        if (isLeaf(s.kind)) {
            s.onTrue = pastConstants(s.onTrue);
            s.onFalse = pastConstants(s.onFalse);
        }
    }
    // The first step of a postfix program is its first leaf. A program that
    // comes to a verdict without reading a cell runs on its stack.
    m_firstLeaf = pastConstants(0);
}

namespace {

// A list of n entries for the leaf linking: in place up to the usual size
// of a condition, on the heap beyond.
template <class T> class ScratchList {
public:
    explicit ScratchList(std::size_t n) {
        if (n > kLocal) {
            m_heap.resize(n);
            m_data = m_heap.data();
        }
    }
    T& operator[](std::size_t i) noexcept { return m_data[i]; }

private:
    static constexpr std::size_t kLocal = 64;
    std::array<T, kLocal> m_local;
    std::vector<T> m_heap;
    T* m_data = m_local.data();
};

} // namespace

void CompiledPredicate::linkLeaves() {
    std::size_t const count = m_steps.size();
    // Where the subtree ending at each step starts: in postfix order, at its
    // first leaf.
    ScratchList<std::size_t> start(count);
    // Open subtrees, leaves and pending subtrees are each at most one per
    // step: taken once, these lists never grow.
    ScratchList<std::size_t> open(count);
    std::size_t openCount = 0;
    for (std::size_t i = 0; i < count; ++i) {
        StepKind const kind = m_steps[i].kind;
        if (kind == StepKind::Not) {
            start[i] = start[i - 1];
        } else if (isJoin(kind)) {
            --openCount;
            start[i] = open[openCount - 1];
        } else {
            start[i] = i;
            open[openCount++] = i;
        }
    }
    // Each subtree gets the steps to go on to when it is true and when it
    // is false; a leaf takes them as its own.
    struct Pending {
        std::size_t end;
        std::int32_t onTrue, onFalse;
    };
    ScratchList<Pending> todo(count);
    std::size_t todoCount = 0;
    todo[todoCount++] = {count - 1, kEndTrue, kEndFalse};
    while (todoCount > 0) {
        Pending const p = todo[--todoCount];
        StepKind const kind = m_steps[p.end].kind;
        if (kind == StepKind::Not) {
            todo[todoCount++] = {p.end - 1, p.onFalse, p.onTrue};
        } else if (isJoin(kind)) {
            std::size_t const right = p.end - 1;
            std::size_t const left = start[right] - 1;
            auto const rightFirst = std::int32_t(start[right]);
            todo[todoCount++] = {right, p.onTrue, p.onFalse};
            todo[todoCount++] = kind == StepKind::And ? Pending{left, rightFirst, p.onFalse}
                                                      : Pending{left, p.onTrue, rightFirst};
        } else {
            m_steps[p.end].onTrue = p.onTrue;
            m_steps[p.end].onFalse = p.onFalse;
        }
    }
}

bool CompiledPredicate::compileNode(PlanNode const* node, std::size_t depth, Scratch& out) {
    if (node == nullptr || depth > kMaxDepth) {
        return false;
    }
    switch (node->kind) {
    case ExprKind::LogicalOp:
        if (node->op != OperatorKind::And && node->op != OperatorKind::Or &&
            node->op != OperatorKind::Xor) {
            return false;
        }
        if (!compileNode(node->operand, depth + 1, out) ||
            !compileNode(node->operand2, depth + 1, out)) {
            return false;
        }
        out.push_back(makeStep(node->op == OperatorKind::And  ? StepKind::And
                               : node->op == OperatorKind::Or ? StepKind::Or
                                                              : StepKind::Xor));
        return true;
    case ExprKind::UnaryOp:
        if (node->op == OperatorKind::Not) {
            if (!compileNode(node->operand, depth + 1, out)) {
                return false;
            }
            out.push_back(makeStep(StepKind::Not));
            return true;
        }
        if ((node->op == OperatorKind::IsNull || node->op == OperatorKind::IsNotNull) &&
            node->operand != nullptr && isColumn(node->operand)) {
            Step s =
                makeStep(node->op == OperatorKind::IsNull ? StepKind::IsNull : StepKind::IsNotNull);
            s.column = node->operand;
            out.push_back(s);
            return true;
        }
        return false;
    case ExprKind::ComparisonOp:
        if (node->op == OperatorKind::Like || node->op == OperatorKind::NotLike) {
            return compileLike(node, out);
        }
        return compileComparison(node, out);
    case ExprKind::ColumnRef:
        // TRUE and FALSE standing alone.
        if (node->constant != nullptr && node->constant->is<Hmi::BitVar>()) {
            Step s = makeStep(StepKind::Constant);
            s.constant = node->constant->as<Hmi::BitVar>()->value();
            out.push_back(s);
            return true;
        }
        return false;
    default:
        return false;
    }
}

bool CompiledPredicate::compileComparison(PlanNode const* node, Scratch& out) {
    if (maskOf(node->op) == 0) {
        return false;
    }
    Step s = makeStep(StepKind::Compare, node->op);
    if (!takeOperands(node, s)) {
        return false;
    }
    s.literalType = s.literal->type();
    switch (s.literalType) {
    case Hmi::VT_LONG:
        s.literalKind = LiteralKind::Integer;
        s.integer = s.literal->as<Hmi::LongVar>()->value();
        break;
    case Hmi::VT_BIT:
        // "flag = TRUE": the boolean becomes the column's integer 1 or 0. A
        // boolean on the left keeps its kind and takes the conversion path.
        if (s.literalFirst) {
            return false;
        }
        s.literalKind = LiteralKind::Integer;
        s.integer = s.literal->as<Hmi::BitVar>()->value() ? 1 : 0;
        break;
    case Hmi::VT_FLOAT:
        s.literalKind = LiteralKind::Real;
        s.real = s.literal->as<Hmi::FloatVar>()->value();
        break;
    case Hmi::VT_TIME:
        s.literalKind = LiteralKind::Time;
        s.integer = s.literal->as<Hmi::TimeVar>()->seconds();
        s.milliseconds = s.literal->as<Hmi::TimeVar>()->milliseconds();
        break;
    case Hmi::VT_TEXT:
        s.literalKind = LiteralKind::Text;
        s.text = s.literal->as<Hmi::TextVar>()->view();
        break;
    case Hmi::VT_UUID:
        s.literalKind = LiteralKind::Uuid;
        // Identifiers have no order: the evaluator reports it.
        if (s.op != OperatorKind::Equals && s.op != OperatorKind::NotEquals) {
            return false;
        }
        break;
    default:
        return false;
    }
    s.mask = s.literalFirst ? mirrored(maskOf(s.op)) : maskOf(s.op);
    out.push_back(s);
    return true;
}

bool CompiledPredicate::compileLike(PlanNode const* node, Scratch& out) {
    Step s = makeStep(StepKind::Like, node->op);
    if (!takeOperands(node, s) || !s.literal->is<Hmi::TextVar>()) {
        return false;
    }
    s.literalType = Hmi::VT_TEXT;
    std::string_view const literal = s.literal->as<Hmi::TextVar>()->view();
    if (s.literalFirst) {
        s.pattern = Pattern::General; // the pattern is the column's text
        s.text = literal;
    } else {
        s.pattern = classify(literal, s.text);
    }
    out.push_back(s);
    return true;
}

CompiledPredicate::Outcome CompiledPredicate::run(EvalContext const& ctx) const noexcept {
    if (m_steps.empty()) {
        return Outcome::Unknown;
    }
    std::array<Cell, kMaxColumns> cells; // written before read: one per column
    std::array<CellKind, kMaxColumns> kinds;
    try {
        for (std::size_t i = 0; i < m_columnNodes.size(); ++i) {
            if (!readColumn(m_columnNodes[i], ctx, cells[i])) {
                return Outcome::Unknown;
            }
            kinds[i] = cells[i].kind;
        }
    } catch (...) {
        return Outcome::Unknown; // the general evaluator meets it again and reports it
    }
    if (!answersAll(kinds.data())) {
        return Outcome::Unknown;
    }
    return runProgram([&](Step const& s) -> Cell const& { return cells[s.slot]; });
}

bool CompiledPredicate::answersCells(CellSource const& source, void const* layout,
                                     std::uint32_t languageId, Cell* cells,
                                     std::uint64_t& read) const noexcept {
    std::array<CellKind, kMaxColumns> kinds;
    source.cellKinds(m_columns.data(), m_columns.size(), kinds.data());
    bool fixed = layout != nullptr; // the kinds follow from the layout alone
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        if (kinds[i] == CellKind::Value) {
            // Held as an object: its kind is known only once it is unwrapped.
            source.readCell(m_columns[i], cells[i]);
            cells[i] = resolve(cells[i].value, languageId);
            kinds[i] = cells[i].kind;
            read |= std::uint64_t(1) << i;
            fixed = false;
        }
    }
    bool const answered = answersAll(kinds.data());
    source.lastCheck =
        fixed ? CellSource::LayoutCheck{m_id, layout, answered} : CellSource::LayoutCheck{};
    return answered;
}

bool CompiledPredicate::answersAll(CellKind const* kinds) const noexcept {
    bool all = true;
    for (std::size_t i = 0; i < m_columnAnswers.size(); ++i) {
        all = all && ((m_columnAnswers[i] >> unsigned(kinds[i])) & 1u) != 0;
    }
    return all;
}

// LIKE and NOT LIKE on a text cell, out of line: the text as its two words,
// so that the run's cell stays in registers.
bool CompiledPredicate::runLike(Step const& s, char const* text, std::size_t size) noexcept {
    return likeMatches(s, std::string_view(text, size)) == (s.op == OperatorKind::Like);
}

// The leaves that runLeaf keeps out of its inline switch (LIKE has runLike).
bool CompiledPredicate::runRareLeaf(Step const& s, Cell c) noexcept {
    switch (s.test) {
    case LeafTest::Real:
        if (c.real != c.real || s.real != s.real) {
            return s.mask == kNotEqualMask; // NaN: unordered, so only <> holds
        }
        return accepts(s.mask, signOf(c.real, s.real));
    case LeafTest::TextOrder: {
        // Unsigned bytes, then length: the host text order.
        int const r = c.text().compare(s.text);
        return accepts(s.mask, (r > 0) - (r < 0));
    }
    case LeafTest::Uuid:
        // Only = and <> are compiled: "not equal" stands for either side.
        return accepts(s.mask, static_cast<Hmi::UuidVar const*>(c.value)->value() ==
                                       s.literal->as<Hmi::UuidVar>()->value()
                                   ? 0
                                   : 1);
    default:
        return false; // the inline tests are runLeaf's
    }
}

} // namespace Hmi::QF
