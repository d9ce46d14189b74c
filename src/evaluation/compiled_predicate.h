// CompiledPredicate: a WHERE clause or filter turned into a flat program of
// typed steps, for the common shape of a condition: comparisons and LIKE of a
// column with a literal, IS [NOT] NULL of a column, joined by AND, OR, XOR and
// NOT. Columns are read by their bound index (or their place in the value
// set), literals are typed once, and each comparison runs the operation of
// its kinds directly.
//
// The program answers only where the general evaluator would give a plain
// verdict without a trace or a call out: a value of any kind it was not made
// for, a name it cannot find, or anything else unusual makes it give up on
// the whole expression, and the caller evaluates the tree as always. The
// kinds of all columns are known before any step runs: a column of a kind
// that one of its steps does not answer sends the expression to the tree at
// once, and otherwise no step can, so AND and OR are cut short.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>

#include "evaluation/cell_source.h"
#include "evaluation/comparison_rules.h"
#include "evaluation/eval_codes.h"
#include "evaluation/eval_context.h"
#include "evaluation/expression_plan.h"
#include "host/result.h"

namespace Hmi::QF {

class CompiledPredicate {
public:
    enum class Outcome : std::uint8_t { False, True, Unknown };
    // Most distinct columns a program reads (its cells live on the stack),
    // and the deepest bool stack it runs on.
    static constexpr std::size_t kMaxColumns = 64;
    static constexpr std::size_t kMaxStack = 32;

    // Compiles the condition under root; false (and an empty program) when
    // some part of it has a form the program does not cover, or on a failure.
    // The program lives in arena, that of the plan: like the plan, it must be
    // cleared before that arena is given back.
    bool compile(PlanNode const* root, squlp::Arena& arena) noexcept;
    void clear() noexcept;
    bool ready() const noexcept { return !m_steps.empty(); }

    // The verdict on one row or value set, or Unknown: evaluate the tree.
    Outcome run(EvalContext const& ctx) const noexcept;
    // The same on the cells of a row, read through a cell source; the tree
    // then evaluates the row's IDataRow.
    Outcome run(CellSource const& cells, std::uint32_t languageId) const noexcept {
        return runCells(cells, languageId);
    }
    // run() for a source of a type the caller knows (a final class): its cell
    // reads inline into the run, which a batch read makes for every row.
    template <class Source>
    Outcome runCells(Source const& cells, std::uint32_t languageId) const noexcept;
    // runCells over rows in turn, for a batch read: load(i) moves source to
    // row i of [begin, end), verdict(i, outcome) takes the row's outcome.
    // Rows of a layout already answered run with the program's state kept in
    // locals over the rows.
    template <class Source, class Load, class Verdict>
    void runRows(Source const& source, std::uint32_t languageId, std::size_t begin, std::size_t end,
                 Load&& load, Verdict&& verdict) const;
    // The same as a condition's code (0 or 0x803C9066) in verdict; false
    // when the tree must be evaluated.
    bool runCondition(EvalContext const& ctx, Hmi::Result& verdict) const noexcept {
        Outcome const o = run(ctx);
        if (o == Outcome::Unknown) {
            return false;
        }
        verdict = o == Outcome::True ? QS_OK : QS_NO_MATCH;
        return true;
    }
    bool runCondition(CellSource const& cells, std::uint32_t languageId,
                      Hmi::Result& verdict) const noexcept {
        Outcome const o = run(cells, languageId);
        if (o == Outcome::Unknown) {
            return false;
        }
        verdict = o == Outcome::True ? QS_OK : QS_NO_MATCH;
        return true;
    }

    enum class StepKind : std::uint8_t {
        Compare,
        Like,
        IsNull,
        IsNotNull,
        Constant,
        And,
        Or,
        Xor,
        Not
    };
    // The literal's kind as a comparison reads it (a boolean as an integer).
    enum class LiteralKind : std::uint8_t { Integer, Real, Time, Text, Uuid };
    // How a LIKE pattern matches, decided once from the literal.
    enum class Pattern : std::uint8_t { Any, Empty, Exact, Prefix, Suffix, Contains, General };

    // What a leaf tests of its cell, by the kinds it reads.
    enum class LeafTest : std::uint8_t {
        IsNull,
        IsNotNull,
        Like,
        Integer,
        Real,
        Time,
        TextEquality,
        TextOrder,
        Uuid
    };

    struct Step {
        StepKind kind = StepKind::Constant;
        squlp::OperatorKind op = squlp::OperatorKind::None;
        bool literalFirst = false;                      // the literal is the left operand
        LiteralKind literalKind = LiteralKind::Integer; // Compare
        Hmi::VariableType literalType = 0; // VT_LONG, VT_FLOAT, VT_TIME, VT_TEXT, VT_UUID, VT_BIT
        PlanNode const* column = nullptr;  // the column read
        Hmi::Variable const* literal = nullptr;
        std::int64_t integer = 0;           // VT_LONG, VT_BIT (1 or 0), VT_TIME seconds
        std::int64_t milliseconds = 0;      // VT_TIME
        double real = 0;                    // VT_FLOAT
        Pattern pattern = Pattern::General; // Like
        std::string_view text;              // VT_TEXT: the literal; Like: the pattern's literal
        bool constant = false;              // Constant
        std::uint8_t mask = 0; // Compare: the outcomes that hold, column against literal
        std::uint8_t slot = 0; // leaves: the column's place in the cells read for a run
        LeafTest test = LeafTest::Integer; // leaves
        // Leaves, for the run: the bound column read from a cell source, and
        // the step to go on to when the leaf holds and when it does not (an
        // index in the steps, or kEndTrue / kEndFalse).
        std::uint32_t columnIndex = 0;
        std::int32_t onTrue = kEndFalse;
        std::int32_t onFalse = kEndFalse;
    };

private:
    // A list of the program: a view of its part of the one block that the
    // program holds, filled once while the program is made.
    template <class T> class List {
        static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                      "the block holds plain records");

    public:
        // Takes room for the list, whose first count entries are set.
        void place(void* room, std::size_t count = 0) noexcept {
            m_data = static_cast<T*>(room);
            m_size = count;
        }
        void push_back(T const& value) noexcept { new (m_data + m_size++) T(value); }
        void clear() noexcept { *this = List{}; }
        std::size_t size() const noexcept { return m_size; }
        bool empty() const noexcept { return m_size == 0; }
        T* data() noexcept { return m_data; }
        T const* data() const noexcept { return m_data; }
        T& operator[](std::size_t i) noexcept { return m_data[i]; }
        T const& operator[](std::size_t i) const noexcept { return m_data[i]; }
        T* begin() noexcept { return m_data; }
        T* end() noexcept { return m_data + m_size; }
        T const* begin() const noexcept { return m_data; }
        T const* end() const noexcept { return m_data + m_size; }

    private:
        T* m_data = nullptr;
        std::size_t m_size = 0;
    };
    // The steps while they are made, before the block is sized (see the .cpp).
    class Scratch;

    bool compileNode(PlanNode const* node, std::size_t depth, Scratch& out);
    bool compileComparison(PlanNode const* node, Scratch& out);
    bool compileLike(PlanNode const* node, Scratch& out);
    // Takes the block for the program of the steps made, and copies them in.
    void placeLists(Scratch const& made, squlp::Arena& arena);
    // After the steps are placed: the columns read, the leaves' slots and
    // accepted kinds, and the short cuts of AND and OR (when no step is an
    // XOR); columnSteps is the number of steps that read a column.
    bool prepareRun(bool hasXor, std::size_t columnSteps);
    bool answersAll(CellKind const* kinds) const noexcept;
    // answersAll for a cell source's row (of layout); reads the cells held
    // as objects, and remembers the answer on the source.
    bool answersCells(CellSource const& source, void const* layout, std::uint32_t languageId,
                      Cell* cells, std::uint64_t& read) const noexcept;
    // runCells for a row whose layout this program has not checked last,
    // and for a program that keeps the cells it has read: out of line, so
    // that the common run needs no array of cells on its stack.
    template <class Source>
    Outcome runChecking(Source const& source, std::uint32_t languageId) const noexcept;
    // runCells out of line, for the rows of a batch that take the long way.
    template <class Source>
    Outcome runOne(Source const& source, std::uint32_t languageId) const noexcept;
    // A run that reads each cell once, straight from the source.
    template <class Source> Outcome runDirect(Source const& source) const noexcept;
    template <class Source>
    Outcome runKeeping(Source const& source, Cell* cells, std::uint64_t read) const noexcept;
    // cellOf(step) gives the cell a leaf reads.
    template <class CellOf> Outcome runProgram(CellOf&& cellOf) const noexcept;
    // The linked leaves from the step first (see linkRun).
    template <class CellOf>
    static Outcome runLinks(Step const* steps, std::int32_t first, CellOf&& cellOf) noexcept;
    template <class CellOf> Outcome runSteps(CellOf&& cellOf) const noexcept;
    // One leaf (read by cellOf) of a kind it answers; the rarer tests out of line.
    template <class CellOf> static bool runLeaf(Step const& s, CellOf&& cellOf) noexcept;
    // The cell as a copy: the run's own cell need not live in memory.
    static bool runRareLeaf(Step const& s, Cell c) noexcept;
    static bool runLike(Step const& s, char const* text, std::size_t size) noexcept;
    // Each leaf's links: where the run goes on when it holds and when it
    // does not (see Step::onTrue).
    void linkLeaves();
    // Each leaf's bound column and, for a linked program (linked: no XOR),
    // its links taken past TRUE and FALSE and the first leaf to run.
    void linkRun(bool linked) noexcept;

    // Every list below is in one block of the arena, sized for the steps.
    List<Step> m_steps; // postfix order
    // Without XOR, a program runs as its leaves alone: each leaf names the
    // step to go on to when it holds and when it does not, or the verdict.
    static constexpr std::int32_t kEndTrue = -1;
    static constexpr std::int32_t kEndFalse = -2;
    std::int32_t m_firstLeaf = -1; // the step of the first leaf; -1: run on the stack
    // One per distinct column: the node read in a value set or row, and the
    // bound index (ascending; unbound columns last) read from a cell source.
    List<PlanNode const*> m_columnNodes;
    List<std::uint32_t> m_columns;
    // Per column: the cell kinds that every leaf reading it answers.
    List<std::uint16_t> m_columnAnswers;
    bool m_allBound = false;
    bool m_leafPerColumn = false; // leaves run by their links, one per column read
    std::uint64_t m_id = 0;       // unique per compile (see CellSource::lastCheck)
};

// ---------------------------------------------------------------------------
// The run, in the header: a batch read instantiates it over its own cell
// source, so that the program and the source's cell reads are one loop. The
// common row (its layout checked last, one leaf per column) runs inline with
// no array of cells; every other row takes one call.

template <class Source>
[[gnu::always_inline]] inline CompiledPredicate::Outcome
CompiledPredicate::runCells(Source const& source, std::uint32_t languageId) const noexcept {
    // A row of the layout this program checked last needs no check of its
    // own. Only a program with every column bound records a check.
    void const* const layout = source.layout();
    CellSource::LayoutCheck const& last = source.lastCheck;
    if (layout == nullptr || last.layout != layout || last.program != m_id) [[unlikely]] {
        return runChecking(source, languageId);
    }
    if (!last.answered) {
        return Outcome::Unknown;
    }
    if (!m_leafPerColumn) [[unlikely]] {
        return runKeeping(source, nullptr, 0);
    }
    return runDirect(source);
}

// Each column has one leaf, which the run meets at most once: no cell is read
// twice, so none needs keeping.
template <class Source>
[[gnu::always_inline]] inline CompiledPredicate::Outcome
CompiledPredicate::runDirect(Source const& source) const noexcept {
    Cell cell;
    return runProgram([&](Step const& s) -> Cell const& {
        source.readCell(s.columnIndex, cell);
        return cell;
    });
}

template <class Source, class Load, class Verdict>
void CompiledPredicate::runRows(Source const& source, std::uint32_t languageId, std::size_t begin,
                                std::size_t end, Load&& load, Verdict&& verdict) const {
    // The layout answered for this program, when its rows may run straight
    // through the linked leaves (one leaf per column); a layout's answer
    // depends on its kinds alone, which stay while the store lives. kNone
    // stands for no layout until one is answered (a null layout never is).
    static constexpr char kNone = 0;
    void const* answered = &kNone;
    bool const direct = m_firstLeaf >= 0 && m_leafPerColumn;
    Step const* const steps = m_steps.data();
    std::int32_t const first = m_firstLeaf;
    Cell cell;
    auto const cellOf = [&](Step const& s) -> Cell const& {
        source.readCell(s.columnIndex, cell);
        return cell;
    };
    for (std::size_t i = begin; i < end; ++i) {
        load(i);
        void const* const layout = source.layout();
        if (layout == answered) [[likely]] {
            verdict(i, runLinks(steps, first, cellOf));
            continue;
        }
        Outcome const o = runOne(source, languageId);
        CellSource::LayoutCheck const& last = source.lastCheck;
        if (direct && layout != nullptr && last.layout == layout && last.program == m_id &&
            last.answered) {
            answered = layout;
        }
        verdict(i, o);
    }
}

template <class Source>
[[gnu::noinline]] CompiledPredicate::Outcome
CompiledPredicate::runOne(Source const& source, std::uint32_t languageId) const noexcept {
    return runCells(source, languageId);
}

template <class Source>
[[gnu::noinline]] CompiledPredicate::Outcome
CompiledPredicate::runChecking(Source const& source, std::uint32_t languageId) const noexcept {
    if (!m_allBound) {
        return Outcome::Unknown; // also for an empty program
    }
    std::array<Cell, kMaxColumns> cells; // read when a leaf first needs them
    std::uint64_t checked = 0;           // cells read by the layout's check
    if (!answersCells(source, source.layout(), languageId, cells.data(), checked)) {
        return Outcome::Unknown;
    }
    if (m_leafPerColumn && checked == 0) {
        return runDirect(source);
    }
    return runKeeping(source, cells.data(), checked);
}

// A run that keeps each cell it reads, for a column read by several leaves;
// cells null: none read yet, into an array of its own.
template <class Source>
[[gnu::noinline]] CompiledPredicate::Outcome
CompiledPredicate::runKeeping(Source const& source, Cell* cells,
                              std::uint64_t read) const noexcept {
    std::array<Cell, kMaxColumns> own;
    Cell* const kept = cells != nullptr ? cells : own.data();
    // bit by slot: the cell is in kept (a local never lent out)
    return runProgram([&](Step const& s) -> Cell const& {
        if (((read >> s.slot) & 1u) == 0) {
            source.readCell(s.columnIndex, kept[s.slot]);
            read |= std::uint64_t(1) << s.slot;
        }
        return kept[s.slot];
    });
}

// Runs the program once every column is known to be of a kind its leaves
// answer. Without that, a full run would meet a leaf that sends the whole
// expression to the tree; with it no leaf can, so AND and OR may be cut
// short: a leaf skipped gives a verdict and nothing else.
template <class CellOf>
[[gnu::always_inline]] inline CompiledPredicate::Outcome
CompiledPredicate::runProgram(CellOf&& cellOf) const noexcept {
    if (m_firstLeaf < 0) {
        return runSteps(cellOf);
    }
    return runLinks(m_steps.data(), m_firstLeaf, cellOf);
}

template <class CellOf>
[[gnu::always_inline]] inline CompiledPredicate::Outcome
CompiledPredicate::runLinks(Step const* steps, std::int32_t first, CellOf&& cellOf) noexcept {
    std::int32_t at = first;
    do {
        Step const& s = steps[at];
        at = runLeaf(s, cellOf) ? s.onTrue : s.onFalse;
    } while (at >= 0);
    return at == kEndTrue ? Outcome::True : Outcome::False;
}

// The program on its stack, every step in turn (XOR reads both operands).
template <class CellOf>
CompiledPredicate::Outcome CompiledPredicate::runSteps(CellOf&& cellOf) const noexcept {
    std::array<bool, kMaxStack> stack; // written before read: the program is checked
    std::size_t top = 0;
    for (Step const& s : m_steps) {
        switch (s.kind) {
        case StepKind::And:
            --top;
            stack[top - 1] = stack[top - 1] && stack[top];
            break;
        case StepKind::Or:
            --top;
            stack[top - 1] = stack[top - 1] || stack[top];
            break;
        case StepKind::Xor:
            --top;
            stack[top - 1] = stack[top - 1] != stack[top];
            break;
        case StepKind::Not:
            stack[top - 1] = !stack[top - 1];
            break;
        case StepKind::Constant:
            stack[top++] = s.constant;
            break;
        default:
            stack[top++] = runLeaf(s, cellOf);
        }
    }
    return stack[0] ? Outcome::True : Outcome::False;
}

// A comparison, LIKE or NULL test of a column's cell, of a kind the step
// answers (a constant never reaches it: see linkRun). The mask holds the
// outcomes that pass: bit 0 the column below the literal, bit 1 equal, bit 2
// above.
template <class CellOf>
[[gnu::always_inline]] inline bool CompiledPredicate::runLeaf(Step const& s,
                                                              CellOf&& cellOf) noexcept {
    Cell const& c = cellOf(s);
    if (c.kind == CellKind::Null) {
        // A NULL operand makes every comparison false, NotEquals included.
        return s.test == LeafTest::IsNull;
    }
    if (s.test == LeafTest::Integer) {
        // The most common leaf, before the switch.
        int const sign = (s.integer < c.integer) - (c.integer < s.integer);
        return ((s.mask >> (sign + 1)) & 1u) != 0;
    }
    switch (s.test) {
    case LeafTest::IsNull:
        return false;
    case LeafTest::IsNotNull:
        return true;
    case LeafTest::Time: {
        int const sign = compareTimes(c.integer, c.milliseconds, s.integer, s.milliseconds);
        return ((s.mask >> (sign + 1)) & 1u) != 0;
    }
    case LeafTest::TextEquality:
        // The mask is that of = or <>: bit 1 tells which.
        return (c.text() == s.text) == ((s.mask & 2u) != 0);
    case LeafTest::Like:
        return runLike(s, c.textData, c.textSize);
    default:
        return runRareLeaf(s, c);
    }
}

} // namespace Hmi::QF
