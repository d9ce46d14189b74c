// Syntax tree: destruction, the result holder, and the construction operations that the grammar
// uses (column names, cast folding, date reading, order items).
#include "query_language/syntax_tree.h"

#include "host/kerrit_time.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <new>

namespace squlp {

ExprNode::~ExprNode() {
    if (!operand && !operand2 && !arguments)
        return; // a leaf, or a node whose children were detached by the loop below
    // Children are moved onto an explicit work list, so the depth of the tree never turns into
    // depth of recursion. The first few wait in place; only a large tree needs the vector.
    constexpr std::size_t kLocal = 16;
    std::unique_ptr<ExprNode> local[kLocal];
    std::size_t localCount = 0;
    std::vector<std::unique_ptr<ExprNode>> more;
    auto push = [&](std::unique_ptr<ExprNode> node) {
        if (localCount < kLocal)
            local[localCount++] = std::move(node);
        else
            more.push_back(std::move(node));
    };
    auto detach = [&push](ExprNode& node) {
        if (node.operand)
            push(std::move(node.operand));
        if (node.operand2)
            push(std::move(node.operand2));
        if (node.arguments) {
            for (auto& arg : *node.arguments)
                if (arg)
                    push(std::move(arg));
            node.arguments.reset();
        }
    };
    detach(*this);
    for (;;) {
        std::unique_ptr<ExprNode> node;
        if (!more.empty()) {
            node = std::move(more.back());
            more.pop_back();
        } else if (localCount > 0) {
            node = std::move(local[--localCount]);
        } else {
            break;
        }
        detach(*node);
    }
}

TableRef::~TableRef() = default;

std::string TableRef::fullName() const {
    std::string result;
    if (!schema.empty()) {
        result += schema;
        result += '.';
    }
    result += name;
    if (!alias.empty()) {
        result += ' ';
        result += alias;
    }
    return result;
}

void SQLParsingData::addStatement(std::unique_ptr<SQLStatement> statement) {
    statements.push_back(std::move(statement));
}

void SQLParsingData::clear() {
    statements.clear();
    errorMessage.clear();
    isValid = true;
    errorLine = -1;
    errorColumn = -1;
}

namespace {

std::int32_t depthOf(ExprNode const* node) {
    return node ? node->depth : 0;
}

// Depth of a node from its children; every construction ends with it.
void updateDepth(ExprNode& node) {
    std::int32_t deepest = std::max(depthOf(node.operand.get()), depthOf(node.operand2.get()));
    if (node.arguments)
        for (auto const& arg : *node.arguments)
            deepest = std::max(deepest, depthOf(arg.get()));
    node.depth = deepest + 1;
}

std::size_t skipSpace(std::string_view text, std::size_t pos) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
        ++pos;
    return pos;
}

// Reads a decimal number with optional leading whitespace and sign, like scanf's %d.
bool readNumber(std::string_view text, std::size_t& pos, std::int64_t& value) {
    std::size_t p = skipSpace(text, pos);
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
        negative = text[p] == '-';
        ++p;
    }
    std::size_t start = p;
    std::int64_t result = 0;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
        // Saturate: date fields far out of range are nonsense either way, but must not overflow.
        if (result < 100000000000LL)
            result = result * 10 + (text[p] - '0');
        ++p;
    }
    if (p == start)
        return false;
    value = negative ? -result : result;
    pos = p;
    return true;
}

bool readChar(std::string_view text, std::size_t& pos, char& c) {
    if (pos >= text.size())
        return false;
    c = text[pos++];
    return true;
}

// Standard conversion of a decimal floating-point text, independent of the process's locale.
// Leading whitespace and a sign are allowed; returns the number of characters used (0: none).
std::size_t readDouble(std::string_view text, double& value) {
    std::size_t p = skipSpace(text, 0);
    if (p < text.size() && text[p] == '+') {
        ++p; // from_chars takes no plus sign
        if (p < text.size() && text[p] == '-')
            return 0; // one sign only: "+-5" is no number
    }
    auto [end, ec] = std::from_chars(text.data() + p, text.data() + text.size(), value);
    if (ec == std::errc::invalid_argument)
        return 0;
    if (ec == std::errc::result_out_of_range) {
        // Overflow gives infinity, underflow zero, as the C conversion does.
        bool negative = p < text.size() && text[p] == '-';
        std::string_view digits(text.data() + p, static_cast<std::size_t>(end - (text.data() + p)));
        std::int64_t exponent = 0;
        std::size_t e = digits.find_first_of("eE");
        if (e != std::string_view::npos) {
            std::size_t q = e + 1;
            std::int64_t exp = 0;
            if (readNumber(digits, q, exp))
                exponent = exp;
        }
        std::string_view mantissa = digits.substr(0, e);
        if (!mantissa.empty() && mantissa[0] == '-')
            mantissa.remove_prefix(1);
        std::size_t point = mantissa.find('.');
        std::string_view whole = mantissa.substr(0, point);
        std::size_t firstNonZero = whole.find_first_not_of('0');
        std::int64_t magnitude;
        if (firstNonZero != std::string_view::npos) {
            magnitude = static_cast<std::int64_t>(whole.size() - firstNonZero);
        } else {
            std::string_view fraction =
                point == std::string_view::npos ? std::string_view{} : mantissa.substr(point + 1);
            std::size_t nz = fraction.find_first_not_of('0');
            magnitude = nz == std::string_view::npos ? -100000 : -static_cast<std::int64_t>(nz);
        }
        double huge = std::numeric_limits<double>::infinity();
        value = (magnitude + exponent > 0) ? huge : 0.0;
        if (negative)
            value = -value;
    }
    return static_cast<std::size_t>(end - text.data());
}

// Signed 64-bit decimal from the start of s, leading whitespace and sign allowed, the rest
// ignored; out-of-range values saturate.
bool readInteger(std::string_view s, std::int64_t& value) {
    std::size_t p = skipSpace(s, 0);
    bool negative = false;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
        negative = s[p] == '-';
        ++p;
    }
    std::size_t start = p;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (; p < s.size() && s[p] >= '0' && s[p] <= '9'; ++p) {
        unsigned digit = static_cast<unsigned>(s[p] - '0');
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            overflow = true;
        else
            magnitude = magnitude * 10 + digit;
    }
    if (p == start)
        return false;
    constexpr std::uint64_t maxPositive = std::numeric_limits<std::int64_t>::max();
    if (negative) {
        value = (overflow || magnitude > maxPositive + 1)
                    ? std::numeric_limits<std::int64_t>::min()
                    : static_cast<std::int64_t>(0 - magnitude);
    } else {
        value = (overflow || magnitude > maxPositive) ? std::numeric_limits<std::int64_t>::max()
                                                      : static_cast<std::int64_t>(magnitude);
    }
    return true;
}

// Dropping the fraction of a double that does not fit would be undefined: saturate instead.
std::int64_t truncateToInt64(double v) {
    if (std::isnan(v))
        return 0;
    if (v >= 9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::max();
    if (v < -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

bool isLiteralKind(ExprKind kind) {
    return kind == ExprKind::IntLiteral || kind == ExprKind::FloatLiteral ||
           kind == ExprKind::StringLiteral;
}

// An operator node of op's kind, without operands yet.
std::unique_ptr<ExprNode> makeOperatorNode(OperatorKind op) {
    auto node = std::make_unique<ExprNode>(operatorNodeKind(op));
    node->op = op;
    return node;
}

// A node's argument list: the parsed one, or an empty one where the grammar gave none.
std::unique_ptr<ExprList> listOrEmpty(std::unique_ptr<ExprList> list) {
    return list ? std::move(list) : std::make_unique<ExprList>();
}

} // namespace

std::string floatText(double value) {
    char buffer[400];
    int n = std::snprintf(buffer, sizeof buffer, "%f", value);
    std::string text(buffer, n > 0 ? static_cast<std::size_t>(std::min<int>(n, 399)) : 0);
    std::size_t point = text.find('.');
    if (point == std::string::npos)
        return text;
    std::size_t last = text.find_last_not_of('0');
    if (last == point)
        ++last; // keep one digit after the point
    text.erase(last + 1);
    return text;
}

bool readDateText(std::string_view text, std::int64_t& seconds, std::uint16_t& millis) {
    std::size_t const length = text.size();
    if (!(length == 10 || (length >= 19 && length <= 35)))
        return false;
    std::size_t pos = 0;
    std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char separator = 0;
    if (!readNumber(text, pos, year) || !readChar(text, pos, separator) ||
        !readNumber(text, pos, month) || !readChar(text, pos, separator) ||
        !readNumber(text, pos, day))
        return false;
    if (length >= 19) {
        if (pos < length && text[pos] != ' ')
            ++pos; // the "T"
        if (!readNumber(text, pos, hour) || !readChar(text, pos, separator) ||
            !readNumber(text, pos, minute) || !readChar(text, pos, separator) ||
            !readNumber(text, pos, second))
            return false;
    }
    bool utc = length == 10;
    std::int64_t offset = 0;
    std::uint16_t fraction = 0;
    char kept = 0;
    if (length >= 20 && pos < length) {
        char c = text[pos++];
        // The lexer takes "z" as the zone designator too, and it means UTC as "Z" does.
        if (c == 'Z' || c == 'z') {
            utc = true;
        } else if (c == ',' || c == '.') {
            int digits = 0;
            int value = 0;
            while (pos < length && text[pos] >= '0' && text[pos] <= '9') {
                if (digits < 3) {
                    value = value * 10 + (text[pos] - '0');
                    ++digits;
                }
                ++pos;
            }
            for (int d = digits; d < 3; ++d)
                value *= 10;
            fraction = static_cast<std::uint16_t>(value);
            if (pos < length)
                kept = text[pos++];
        } else {
            kept = c;
        }
    }
    if (length >= 22) {
        if (kept == 'Z' || kept == 'z') {
            utc = true;
        } else if (kept == '+' || kept == '-') {
            std::int64_t zoneHours = 0, zoneMinutes = 0;
            if (!readNumber(text, pos, zoneHours))
                return false;
            if (pos < length && text[pos] == ':') {
                ++pos;
                if (!readNumber(text, pos, zoneMinutes))
                    return false;
            }
            offset = zoneHours * 3600 + zoneMinutes * 60;
            if (kept == '-')
                offset = -offset;
            utc = true;
        }
    }
    try {
        std::int64_t t =
            Hmi::KerritTime::toUNIXTimestamp(year, month, day, hour, minute, second, -1, utc);
        seconds = Hmi::KerritTime::validateSeconds(t - offset);
    } catch (...) {
        return false;
    }
    millis = fraction;
    return true;
}

ExprKind operatorNodeKind(OperatorKind op) {
    auto v = static_cast<std::int32_t>(op);
    if (v <= 8)
        return ExprKind::ArithmeticOp;
    if (v <= 11)
        return ExprKind::LogicalOp;
    if (v <= 19)
        return ExprKind::ComparisonOp;
    if (v <= 23)
        return ExprKind::UnaryOp;
    return ExprKind::ListOp;
}

std::unique_ptr<ExprNode> makeIntLiteral(std::int64_t value) {
    auto node = std::make_unique<ExprNode>(ExprKind::IntLiteral);
    node->intValue = value;
    return node;
}

std::unique_ptr<ExprNode> makeFloatLiteral(double value) {
    auto node = std::make_unique<ExprNode>(ExprKind::FloatLiteral);
    node->floatValue = value;
    return node;
}

std::unique_ptr<ExprNode> makeStringLiteral(std::string text, bool isPartName) {
    auto node = std::make_unique<ExprNode>(ExprKind::StringLiteral);
    node->text = std::move(text);
    node->isPartName = isPartName;
    return node;
}

std::unique_ptr<ExprNode> makeStar() {
    return std::make_unique<ExprNode>(ExprKind::Star);
}

std::unique_ptr<ExprNode> makeColumn(std::string_view qualifier, std::string_view name) {
    auto node = std::make_unique<ExprNode>(ExprKind::ColumnRef);
    if (qualifier.empty()) {
        if (name.size() >= 2 && name.front() == '"') {
            node->name.assign(name.substr(1, name.size() - 2));
            node->isQuotedName = true;
        } else {
            node->name.assign(name);
        }
    } else {
        // Quoted parts keep their quotes, written as in the text (inner quotes doubled), so
        // that the joined name reads back as the same two parts.
        auto appendPart = [&node](std::string_view part) {
            if (part.size() >= 2 && part.front() == '"') {
                node->name += '"';
                for (char c : part.substr(1, part.size() - 2)) {
                    node->name += c;
                    if (c == '"')
                        node->name += '"';
                }
                node->name += '"';
            } else {
                node->name.append(part);
            }
        };
        appendPart(qualifier);
        node->name += '.';
        appendPart(name);
    }
    return node;
}

std::unique_ptr<ExprNode> makeTypedLiteral(std::string text, ExprKind kind) {
    auto node = std::make_unique<ExprNode>(kind);
    node->text = std::move(text);
    if (kind == ExprKind::DateLiteral) {
        if (!readDateText(node->text, node->dateTime, node->dateMillis))
            node->kind = ExprKind::BadDateLiteral;
    }
    return node;
}

std::unique_ptr<ExprNode> makeCast(std::unique_ptr<ExprNode> operand, CastTarget target) {
    auto node = std::make_unique<ExprNode>(ExprKind::Cast);
    node->castTarget = target;
    if (operand && isLiteralKind(operand->kind)) {
        ExprNode const& lit = *operand;
        switch (lit.kind) {
        case ExprKind::IntLiteral:
            switch (target) {
            case CastTarget::Text:
                node->kind = ExprKind::StringLiteral;
                node->text = std::to_string(lit.intValue);
                break;
            case CastTarget::Integer:
                node->kind = ExprKind::IntLiteral;
                node->intValue = lit.intValue;
                break;
            case CastTarget::Double:
                node->kind = ExprKind::FloatLiteral;
                node->floatValue = static_cast<double>(lit.intValue);
                break;
            case CastTarget::Date:
                node->kind = ExprKind::DateLiteral;
                node->dateTime = lit.intValue;
                node->dateMillis = 0;
                break;
            default:
                break;
            }
            break;
        case ExprKind::FloatLiteral:
            switch (target) {
            case CastTarget::Text:
                node->kind = ExprKind::StringLiteral;
                node->text = floatText(lit.floatValue);
                break;
            case CastTarget::Integer:
                node->kind = ExprKind::IntLiteral;
                node->intValue = truncateToInt64(lit.floatValue);
                break;
            case CastTarget::Double:
                node->kind = ExprKind::FloatLiteral;
                node->floatValue = lit.floatValue;
                break;
            default:
                break;
            }
            break;
        case ExprKind::StringLiteral:
            switch (target) {
            case CastTarget::Text:
                node->kind = ExprKind::StringLiteral;
                node->text = lit.text;
                break;
            case CastTarget::Integer: {
                std::int64_t v = 0;
                if (readInteger(lit.text, v)) {
                    node->kind = ExprKind::IntLiteral;
                    node->intValue = v;
                }
                break;
            }
            case CastTarget::Double: {
                double v = 0;
                if (readDouble(lit.text, v) > 0) {
                    node->kind = ExprKind::FloatLiteral;
                    node->floatValue = v;
                }
                break;
            }
            case CastTarget::Date:
                if (readDateText(lit.text, node->dateTime, node->dateMillis)) {
                    node->kind = ExprKind::DateLiteral;
                    node->text = lit.text;
                }
                break;
            default:
                break;
            }
            break;
        default:
            break;
        }
    }
    node->operand = std::move(operand);
    updateDepth(*node);
    return node;
}

std::unique_ptr<ExprNode> makeFunction(FunctionKind kind, std::unique_ptr<ExprNode> a,
                                       std::unique_ptr<ExprNode> b, std::unique_ptr<ExprNode> c) {
    auto node = std::make_unique<ExprNode>(ExprKind::FunctionCall);
    node->function = kind;
    node->arguments = std::make_unique<ExprList>();
    for (auto* arg : {&a, &b, &c})
        if (*arg)
            node->arguments->push_back(std::move(*arg));
    updateDepth(*node);
    return node;
}

std::unique_ptr<ExprNode> makeListFunction(FunctionKind kind, std::string_view name,
                                           std::unique_ptr<ExprList> list) {
    auto node = std::make_unique<ExprNode>(ExprKind::FunctionCall);
    node->function = kind;
    node->functionName.assign(name);
    node->arguments = listOrEmpty(std::move(list));
    updateDepth(*node);
    return node;
}

std::unique_ptr<ExprNode> makeUnary(OperatorKind op, std::unique_ptr<ExprNode> operand,
                                    bool inBrackets) {
    auto node = makeOperatorNode(op);
    // A mark the operand already carries stays: NOT (a AND b) must keep its brackets.
    if (operand && inBrackets)
        operand->inBrackets = true;
    node->operand = std::move(operand);
    updateDepth(*node);
    return node;
}

std::unique_ptr<ExprNode> makeBinary(std::unique_ptr<ExprNode> left, OperatorKind op,
                                     std::unique_ptr<ExprNode> right) {
    auto node = makeOperatorNode(op);
    node->operand = std::move(left);
    node->operand2 = std::move(right);
    updateDepth(*node);
    return node;
}

std::unique_ptr<ExprNode> makeRange(std::unique_ptr<ExprNode> value, OperatorKind op,
                                    std::unique_ptr<ExprNode> low, std::unique_ptr<ExprNode> high) {
    auto node = makeOperatorNode(op);
    node->operand = std::move(value);
    node->arguments = std::make_unique<ExprList>();
    node->arguments->push_back(std::move(low));
    node->arguments->push_back(std::move(high));
    updateDepth(*node);
    return node;
}

std::unique_ptr<ExprNode> makeMembership(std::unique_ptr<ExprNode> value, OperatorKind op,
                                         std::unique_ptr<ExprList> list) {
    auto node = makeOperatorNode(op);
    node->operand = std::move(value);
    node->arguments = listOrEmpty(std::move(list));
    updateDepth(*node);
    return node;
}

std::unique_ptr<ExprNode> makeOrderItem(std::unique_ptr<ExprNode> expr, OrderDirection direction) {
    expr->kind = ExprKind::OrderItem;
    expr->orderDirection = direction;
    return expr;
}

} // namespace squlp
