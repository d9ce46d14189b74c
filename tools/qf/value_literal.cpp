// Literal reading through the plug-in. The trailing ", 0" shows whether the
// front end read the whole VALUE: a text that the lexer stops in (an unknown
// character, a comment) leaves the 0 unseen, and a text of several items
// gives more than two. The front end's own diagnostics for such texts are
// kept off standard error, and their trace messages out of the command's
// trace list, because a text is a legitimate VALUE.
#include "value_literal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "host_session.h"
#include "interfaces/ids.h"
#include "interfaces/query_expression.h"

namespace qf {
namespace {

// Points standard error at /dev/null for its lifetime.
class QuietStderr {
public:
    QuietStderr() {
        std::fflush(stderr);
        m_saved = ::dup(2);
        int null = ::open("/dev/null", O_WRONLY);
        if (m_saved >= 0 && null >= 0)
            ::dup2(null, 2);
        if (null >= 0)
            ::close(null);
    }
    ~QuietStderr() {
        std::fflush(stderr);
        if (m_saved >= 0) {
            ::dup2(m_saved, 2);
            ::close(m_saved);
        }
    }
    QuietStderr(QuietStderr const&) = delete;
    QuietStderr& operator=(QuietStderr const&) = delete;

private:
    int m_saved = -1;
};

bool equalsIgnoringCase(std::string const& a, char const* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (x != y)
            return false;
    }
    return i == a.size() && b[i] == '\0';
}

bool isNumber(std::uint32_t literalType) {
    return literalType == Hmi::DataTypes::LINT || literalType == Hmi::DataTypes::LREAL;
}

} // namespace

LiteralReader::LiteralReader(HostSession& session) : m_session(session) {
    if (!Hmi::failed(
            session.create(Hmi::QF::CLSID_QuerySelectComponent, "qf.literals", m_component)))
        m_select.QueryFrom(m_component, Hmi::QF::IID_IQuerySelect);
}

std::unique_ptr<Hmi::Variable> LiteralReader::read(std::string const& text) {
    if (equalsIgnoringCase(text, "NULL"))
        return nullptr;
    if (auto value = readLiteral(text))
        return value;
    return std::make_unique<Hmi::TextVar>(text);
}

std::unique_ptr<Hmi::Variable> LiteralReader::readLiteral(std::string const& text) {
    if (m_select == nullptr)
        return nullptr;
    m_session.setMuted(true);
    struct Unmute {
        HostSession& s;
        ~Unmute() { s.setMuted(false); }
    } unmute{m_session};
    QuietStderr quiet;

    if (Hmi::failed(m_select->Parse(Hmi::TextVar("SELECT " + text + ", 0"), nullptr)))
        return nullptr;
    Hmi::QF::IQueryExpressions* items = nullptr;
    if (Hmi::failed(m_select->GetSelectExpressions(&items)) || items == nullptr ||
        items->GetCount().value() != 2)
        return nullptr;
    Hmi::QF::IQueryExpression* item = items->GetAt(Hmi::ULongVar(0));
    Hmi::QF::IQueryExpression* end = items->GetAt(Hmi::ULongVar(1));
    if (item == nullptr || end == nullptr || end->GetLiteralType() != Hmi::DataTypes::LINT ||
        !item->GetAlias().view().empty())
        return nullptr;

    bool accepted = false;
    bool mustBeBool = false;
    switch (item->GetExpressionType()) {
    case 2: // a literal
        accepted = true;
        break;
    case 5: { // a negated number
        auto* operand = item->GetOperand();
        accepted = item->GetOperator().view() == "UMINUS" && operand != nullptr &&
                   isNumber(operand->GetLiteralType());
        break;
    }
    case 1: // a reserved name: only TRUE and FALSE are literals
        accepted = true;
        mustBeBool = true;
        break;
    default:
        break;
    }
    if (!accepted)
        return nullptr;

    Hmi::DynVar result;
    if (Hmi::failed(m_select->EvaluateSelect(Hmi::MappingVar(), result)) ||
        result.getArrayLength() != 2)
        return nullptr;
    Hmi::Variable const* value = result.getAt(0);
    if (value != nullptr && value->type() == Hmi::VT_ANY_TYPE)
        value = static_cast<Hmi::AnyTypeVar const*>(value)->get();
    if (value == nullptr || (mustBeBool && value->type() != Hmi::VT_BIT))
        return nullptr;
    return std::unique_ptr<Hmi::Variable>(value->clone());
}

void LiteralReader::fill(std::vector<Assignment> const& assignments, Hmi::MappingVar& values) {
    for (auto const& a : assignments) {
        auto value = read(a.value);
        values.setAt(Hmi::TextVar(a.name), value.get());
    }
}

} // namespace qf
