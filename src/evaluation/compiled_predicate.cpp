// The compiled condition: building the step list from a plan, and running it
// with the general evaluator's rules for the kinds it covers (a boolean column
// counts as the integer 0 or 1, a NULL operand makes a comparison false, a
// multilingual text reads in the evaluation's language).
#include "evaluation/compiled_predicate.h"

#include <array>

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

// Deepest bool stack and tree a program is made for; deeper ones stay with
// the general evaluator.
constexpr std::size_t kMaxStack = 32;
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
        return text.find(s.text) != std::string_view::npos;
    case Pattern::General:
        break;
    }
    return s.literalFirst ? Hmi::TextVar::wildCompare(s.text, text) == 1
                          : Hmi::TextVar::wildCompare(text, s.text) == 1;
}

// What reading a column gave: NULL, a value, or something only the general
// evaluator may answer (a name to ask the provider for).
enum class Read : std::uint8_t { Null, Value, Unknown };

Read readColumn(PlanNode const* p, EvalContext const& ctx, Hmi::Variable const*& value) {
    if (ctx.row != nullptr) {
        if (p->columnIndex < 0) {
            return Read::Unknown;
        }
        value = ctx.row->GetColumnValue(static_cast<std::uint32_t>(p->columnIndex));
    } else if (ctx.values != nullptr) {
        std::uint32_t const i =
            indexOfColumn(*ctx.values, p->alias.view(), p->name.view(), p->nameHint);
        if (i == Hmi::MappingVar::kNotFound) {
            return Read::Unknown;
        }
        value = ctx.values->getValueAt(i);
    } else {
        return Read::Null;
    }
    while (value != nullptr) {
        auto const* wrapped = value->as<Hmi::AnyTypeVar>();
        if (wrapped == nullptr) {
            return Read::Value;
        }
        value = wrapped->get();
    }
    return Read::Null;
}

// A column's value as an integer: its own or a boolean's 0 or 1.
bool asInteger(Hmi::Variable const* v, std::int64_t& out) noexcept {
    if (auto const* l = v->as<Hmi::LongVar>()) {
        out = l->value();
        return true;
    }
    if (auto const* b = v->as<Hmi::BitVar>()) {
        out = b->value() ? 1 : 0;
        return true;
    }
    return false;
}

// A column's text: its own or a multilingual text's in the evaluation's
// language.
Hmi::CharString const* asText(Hmi::Variable const* v, std::uint32_t languageId) noexcept {
    if (auto const* t = v->as<Hmi::TextVar>()) {
        return &t->value();
    }
    if (auto const* l = v->as<Hmi::LangTextVar>()) {
        return &l->getTextByGlobalId(languageId);
    }
    return nullptr;
}

template <class T> int signOf(T const& a, T const& b) noexcept {
    return (b < a) - (a < b);
}

// The verdict of one comparison on a present value; Unknown for a kind the
// step was not made for. The operator is a mask over the three outcomes of
// comparing the column with the literal (bit 0: less, 1: equal, 2: greater).
Outcome compareValue(Step const& s, Hmi::Variable const* v, std::uint32_t languageId) noexcept {
    int sign = 0;
    switch (s.literalKind) {
    case LiteralKind::Integer: {
        std::int64_t x = 0;
        if (!asInteger(v, x)) {
            return Outcome::Unknown;
        }
        sign = signOf(x, s.integer);
        break;
    }
    case LiteralKind::Real: {
        auto const* f = v->as<Hmi::FloatVar>();
        if (f == nullptr) {
            return Outcome::Unknown;
        }
        if (f->value() != f->value() || s.real != s.real) {
            // NaN: unordered, so only <> holds.
            return s.mask == kNotEqualMask ? Outcome::True : Outcome::False;
        }
        sign = signOf(f->value(), s.real);
        break;
    }
    case LiteralKind::Time: {
        auto const* t = v->as<Hmi::TimeVar>();
        if (t == nullptr) {
            return Outcome::Unknown;
        }
        sign = compareTimes(t->seconds(), t->milliseconds(), s.integer, s.milliseconds);
        break;
    }
    case LiteralKind::Text: {
        Hmi::CharString const* text = asText(v, languageId);
        if (text == nullptr) {
            return Outcome::Unknown;
        }
        if (s.mask == kEqualMask || s.mask == kNotEqualMask) {
            sign = text->view() == s.text ? 0 : 1; // = and <>: no order needed
        } else {
            int const c = text->compare(s.text);
            sign = (c > 0) - (c < 0);
        }
        break;
    }
    case LiteralKind::Uuid: {
        auto const* u = v->as<Hmi::UuidVar>();
        if (u == nullptr) {
            return Outcome::Unknown;
        }
        // Only = and <> are compiled: "not equal" stands for either side.
        sign = u->value() == s.literal->as<Hmi::UuidVar>()->value() ? 0 : 1;
        break;
    }
    }
    return (s.mask >> (sign + 1)) & 1u ? Outcome::True : Outcome::False;
}

// The kinds whose normal form is never NULL.
bool neverNull(Hmi::Variable const* v) noexcept {
    switch (v->type()) {
    case Hmi::VT_TEXT:
    case Hmi::VT_LONG:
    case Hmi::VT_FLOAT:
    case Hmi::VT_TIME:
    case Hmi::VT_UUID:
    case Hmi::VT_OSMAR_IDENTIFIER:
    case Hmi::VT_BIT:
    case Hmi::VT_LANG_TEXT:
        return true;
    default:
        return false;
    }
}

// One leaf step: a comparison, LIKE or NULL test of a column.
Outcome runLeaf(Step const& s, EvalContext const& ctx) {
    Hmi::Variable const* v = nullptr;
    Read const read = readColumn(s.column, ctx, v);
    if (read == Read::Unknown) {
        return Outcome::Unknown;
    }
    switch (s.kind) {
    case StepKind::IsNull:
    case StepKind::IsNotNull: {
        if (read == Read::Value && !neverNull(v)) {
            return Outcome::Unknown;
        }
        bool const isNull = read == Read::Null;
        return isNull == (s.kind == StepKind::IsNull) ? Outcome::True : Outcome::False;
    }
    case StepKind::Like: {
        if (read == Read::Null) {
            return Outcome::False;
        }
        Hmi::CharString const* text = asText(v, ctx.languageId);
        if (text == nullptr) {
            return Outcome::Unknown;
        }
        bool const m = likeMatches(s, text->view());
        return m == (s.op == OperatorKind::Like) ? Outcome::True : Outcome::False;
    }
    default:
        // A NULL operand makes every comparison false, NotEquals included.
        return read == Read::Null ? Outcome::False : compareValue(s, v, ctx.languageId);
    }
}

bool isJoin(StepKind kind) noexcept {
    return kind == StepKind::And || kind == StepKind::Or || kind == StepKind::Xor;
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

void CompiledPredicate::clear() noexcept {
    m_steps.clear();
}

bool CompiledPredicate::compile(PlanNode const* root) noexcept {
    clear();
    bool made = false;
    try {
        m_steps.reserve(16); // most conditions fit without growing
        made = root != nullptr && compileNode(root, 0);
    } catch (...) {
        made = false; // out of memory: the tree evaluator answers instead
    }
    if (!made) {
        clear();
        return false;
    }
    // The stack the program needs: refused when deeper than the run's own.
    std::size_t depth = 0;
    std::size_t deepest = 0;
    for (Step const& s : m_steps) {
        depth = isJoin(s.kind) ? depth - 1 : (s.kind == StepKind::Not ? depth : depth + 1);
        deepest = depth > deepest ? depth : deepest;
    }
    if (deepest > kMaxStack) {
        clear();
        return false;
    }
    return true;
}

bool CompiledPredicate::compileNode(PlanNode const* node, std::size_t depth) {
    if (node == nullptr || depth > kMaxDepth) {
        return false;
    }
    switch (node->kind) {
    case ExprKind::LogicalOp:
        if (node->op != OperatorKind::And && node->op != OperatorKind::Or &&
            node->op != OperatorKind::Xor) {
            return false;
        }
        if (!compileNode(node->operand, depth + 1) || !compileNode(node->operand2, depth + 1)) {
            return false;
        }
        m_steps.push_back(makeStep(node->op == OperatorKind::And  ? StepKind::And
                                   : node->op == OperatorKind::Or ? StepKind::Or
                                                                  : StepKind::Xor));
        return true;
    case ExprKind::UnaryOp:
        if (node->op == OperatorKind::Not) {
            if (!compileNode(node->operand, depth + 1)) {
                return false;
            }
            m_steps.push_back(makeStep(StepKind::Not));
            return true;
        }
        if ((node->op == OperatorKind::IsNull || node->op == OperatorKind::IsNotNull) &&
            node->operand != nullptr && isColumn(node->operand)) {
            Step s =
                makeStep(node->op == OperatorKind::IsNull ? StepKind::IsNull : StepKind::IsNotNull);
            s.column = node->operand;
            m_steps.push_back(s);
            return true;
        }
        return false;
    case ExprKind::ComparisonOp:
        if (node->op == OperatorKind::Like || node->op == OperatorKind::NotLike) {
            return compileLike(node);
        }
        return compileComparison(node);
    case ExprKind::ColumnRef:
        // TRUE and FALSE standing alone.
        if (node->constant != nullptr && node->constant->is<Hmi::BitVar>()) {
            Step s = makeStep(StepKind::Constant);
            s.constant = node->constant->as<Hmi::BitVar>()->value();
            m_steps.push_back(s);
            return true;
        }
        return false;
    default:
        return false;
    }
}

bool CompiledPredicate::compileComparison(PlanNode const* node) {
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
    m_steps.push_back(s);
    return true;
}

bool CompiledPredicate::compileLike(PlanNode const* node) {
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
    m_steps.push_back(s);
    return true;
}

CompiledPredicate::Outcome CompiledPredicate::run(EvalContext const& ctx) const noexcept {
    if (m_steps.empty()) {
        return Outcome::Unknown;
    }
    std::array<bool, kMaxStack> stack; // written before read: the program is checked
    std::size_t top = 0;
    try {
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
            default: {
                Outcome const o = runLeaf(s, ctx);
                if (o == Outcome::Unknown) {
                    return o;
                }
                stack[top++] = o == Outcome::True;
            }
            }
        }
    } catch (...) {
        return Outcome::Unknown; // the general evaluator meets it again and reports it
    }
    return stack[0] ? Outcome::True : Outcome::False;
}

} // namespace Hmi::QF
