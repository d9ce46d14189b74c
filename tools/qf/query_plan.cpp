// Reading a statement into a QueryPlan. The statement is parsed (not bound)
// by a QuerySelectComponent; its clauses are read through the expression
// views. Names bind to header columns ignoring letter case, as the processor
// binds them. Texts handed on (the processor's query, the row and group
// expressions) are the plug-in's own renderings of the parsed clauses.
#include "query_plan.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

#include "interfaces/query_expression.h"

namespace qf {
namespace {

using Expr = Hmi::QF::IQueryExpression;

// Expression classes of IQueryExpression::GetExpressionType.
constexpr std::uint32_t kStar = 0;
constexpr std::uint32_t kColumn = 1;
constexpr std::uint32_t kLiteral = 2;
constexpr std::uint32_t kFunction = 6;
// Unlike the constants above, this is a value of GetLiteralType; checkNumbers compares it with
// that.
constexpr std::uint32_t kLrealLiteral = 11;

constexpr Hmi::Result kBadName = 0x801C9066u;   // as the binding reports a bad name
constexpr Hmi::Result kBadClause = 0x801C9065u; // as the parser reports an unsupported clause

std::string str(Hmi::TextVar const& t) {
    return t.value().toStdString();
}
std::string textOf(Expr* e) {
    return str(e->GetText(false, nullptr, nullptr));
}
// Compares byte by byte. The sizes are tested first because std::equal is given no end for b and
// would read past a shorter one; the bytes are taken as unsigned because std::tolower is undefined
// for negative values.
bool sameName(std::string const& a, std::string const& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Every node of a tree, the root first.
template <class F> void forEachNode(Expr* e, F const& f) {
    // An absent clause is a null root and visits nothing, so callers pass m_where and m_having
    // unchecked. Missing operands end the recursion the same way.
    if (e == nullptr)
        return;
    f(e);
    forEachNode(e->GetOperand(), f);
    forEachNode(e->GetOperand2(), f);
    std::uint64_t const n = e->GetArgumentCount().value();
    for (std::uint64_t i = 0; i < n; ++i)
        forEachNode(e->GetArgument(Hmi::ULongVar(i)), f);
}

// The function name is compared exactly, letter case included, so it has to arrive in upper case
// to count as an aggregate. Other functions and other node classes give nullopt.
std::optional<Aggregate::Kind> aggregateKind(Expr* e) {
    if (e->GetExpressionType() != kFunction)
        return std::nullopt;
    struct Entry {
        char const* name;
        Aggregate::Kind kind;
    };
    static constexpr Entry kinds[] = {
        {"COUNT", Aggregate::Kind::Count}, {"COUNTDIST", Aggregate::Kind::CountDistinct},
        {"SUM", Aggregate::Kind::Sum},     {"AVG", Aggregate::Kind::Avg},
        {"MIN", Aggregate::Kind::Min},     {"MAX", Aggregate::Kind::Max}};
    std::string const name = str(e->GetFunctionName());
    for (auto const& k : kinds)
        if (name == k.name)
            return k.kind;
    return std::nullopt;
}

// Looks at the whole tree, so SUM(x) / 2 counts although its root is a division.
bool hasAggregate(Expr* e) {
    bool found = false;
    forEachNode(e, [&](Expr* n) { found = found || aggregateKind(n).has_value(); });
    return found;
}

// The dot belongs to a name here, so a needle x is not found inside t.x.
bool isNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
}

// Replaces every occurrence of needle that stands outside quotes and at word
// boundaries; gives how many were replaced.
std::size_t replaceOutsideQuotes(std::string& text, std::string const& needle,
                                 std::string const& replacement) {
    // The needle must not be empty, since its first and last characters are read. quote holds the
    // quote character that opened the current quoted stretch, or 0 outside one.
    std::size_t count = 0;
    char quote = 0;
    for (std::size_t i = 0; i < text.size();) {
        char const c = text[i];
        if (quote != 0) {
            quote = c == quote ? 0 : quote; // a doubled quote reopens at once
            ++i;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            ++i;
            continue;
        }
        // A boundary is asked for only where the needle itself begins or ends with a name
        // character. The needle ab is not found in abc, while SUM(x) ends in a bracket and may be
        // followed by anything.
        bool const startOk = i == 0 || !isNameChar(needle.front()) || !isNameChar(text[i - 1]);
        std::size_t const end = i + needle.size();
        bool const endOk =
            end >= text.size() || !isNameChar(needle.back()) || !isNameChar(text[end]);
        if (startOk && endOk && text.compare(i, needle.size(), needle) == 0) {
            text.replace(i, needle.size(), replacement);
            // The scan goes on behind the inserted text, so a replacement that contains the needle
            // is not replaced again.
            i += replacement.size();
            ++count;
            continue;
        }
        ++i;
    }
    return count;
}

// A node's text without the brackets it was written in.
std::string bareText(Expr* e) {
    // The node has to say that it is in brackets; the characters alone do not prove it. The text
    // (a) + (b) starts and ends with brackets too, and cutting those off would leave a) + (b.
    std::string t = textOf(e);
    if (e->IsInBrackets().value() && t.size() >= 2 && t.front() == '(' && t.back() == ')')
        t = t.substr(1, t.size() - 2);
    return t;
}

// An ORDER BY item's text without its direction.
std::string orderKeyText(Expr* item) {
    // The suffix is cut only when the item says it is descending, so that a DESC becomes a. The
    // text must be longer than the suffix, which keeps the key from becoming empty.
    std::string text = textOf(item);
    std::string const desc = " DESC";
    if (item->IsDescending().value() && text.size() > desc.size() &&
        text.compare(text.size() - desc.size(), desc.size(), desc) == 0)
        text.erase(text.size() - desc.size());
    return text;
}

// Brackets around a node are ignored in the comparison. rewriteForGroup holds this count against
// the number of textual replacements to see whether they hit whole nodes.
std::size_t countNodesWithText(Expr* root, std::string const& text) {
    std::size_t n = 0;
    forEachNode(root, [&](Expr* e) { n += bareText(e) == text ? 1 : 0; });
    return n;
}

// A null list gives an empty vector. The nodes are plain pointers without a reference of their
// own; the Planner holds m_statement for as long as it uses them.
std::vector<Expr*> listOf(Hmi::QF::IQueryExpressions* list) {
    std::vector<Expr*> out;
    if (list == nullptr)
        return out;
    std::uint64_t const n = list->GetCount().value();
    for (std::uint64_t i = 0; i < n; ++i)
        out.push_back(list->GetAt(Hmi::ULongVar(i)));
    return out;
}

// Turns one statement into a plan in a fixed order: readClauses, checkNames, bindRowNames, then
// planPlain or planGrouped, and checkNumbers last if the plan is computed. The steps share the
// clause members and fill m_plan as they go. m_groupTexts is appended to and not cleared, so a
// Planner serves one build. The references it is given must outlive it.
class Planner {
public:
    Planner(SelectMaker const& make, Hmi::QF::IDataColumns* header, QueryPlan& plan,
            std::string& error)
        : m_make(make), m_header(header), m_plan(plan), m_error(error) {}

    Hmi::Result build(std::string const& text);

private:
    // Outcome of one step: go on, hand the text to the processor as written,
    // or fail with m_error.
    enum class Step { Go, PassThrough, Fail };

    Step readClauses();
    Step checkNames();
    Step checkNumbers();
    Step planPlain();
    Step planGrouped();
    Step planGroupKeys();
    Step planAggregates();
    Step planGroupItems();
    Step planGroupOrder();
    void bindRowNames();
    void buildProcessorQuery(std::vector<std::string> const& orderKeys);

    std::optional<std::uint32_t> columnOf(std::string const& name) const;
    bool isConstant(std::string const& name);
    std::optional<std::size_t> itemByAlias(std::string const& name) const;
    std::string label(Expr* item) const;
    // Rewrites an item or HAVING text over group values and aggregates.
    Step rewriteForGroup(Expr* node, std::string& text);
    bool isGroupedColumn(std::uint32_t column) const;
    // Keeps the code and the message together and gives Step::Fail, so a step can end with return
    // fail(...). m_code means something only after that.
    Step fail(Hmi::Result code, std::string message) {
        m_code = code;
        m_error = std::move(message);
        return Step::Fail;
    }

    SelectMaker const& m_make;
    // May be null. build then stops after the parse, which is why later steps such as planPlain
    // use it unchecked.
    Hmi::QF::IDataColumns* m_header;
    QueryPlan& m_plan;
    std::string& m_error;
    Hmi::Result m_code = 0;
    Hmi::CHmiQIPtr<Hmi::QF::IQuerySelect> m_statement;
    std::vector<Expr*> m_items, m_groupBy, m_order;
    Expr* m_where = nullptr;
    Expr* m_having = nullptr;
    bool m_distinct = false;
    std::vector<std::string> m_groupTexts; // bare text of each group key
};

// The first match wins if two header columns differ only in letter case. Without a header no name
// binds.
std::optional<std::uint32_t> Planner::columnOf(std::string const& name) const {
    std::uint32_t const n = m_header != nullptr ? m_header->GetColumnCount() : 0;
    for (std::uint32_t i = 0; i < n; ++i)
        if (sameName(str(m_header->GetColumnName(i)), name))
            return i;
    return std::nullopt;
}

// The language's constants (TRUE, FALSE, the type names) are names that it
// never reports as variables.
bool Planner::isConstant(std::string const& name) {
    auto probe = m_make();
    Hmi::DynVar names;
    // SELECT TRUE parses and reports no variable, so TRUE is a constant; a column name would be
    // listed. A name that does not parse is not taken for a constant.
    return probe != nullptr &&
           !Hmi::failed(probe->Parse(Hmi::TextVar("SELECT " + name), nullptr)) &&
           !Hmi::failed(probe->GetVarNames(names)) && names.getArrayLength() == 0;
}

// Items without an alias are skipped, and of two equal aliases the first item is taken.
std::optional<std::size_t> Planner::itemByAlias(std::string const& name) const {
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        std::string const alias = str(m_items[i]->GetAlias());
        if (!alias.empty() && sameName(alias, name))
            return i;
    }
    return std::nullopt;
}

std::string Planner::label(Expr* item) const {
    std::string const alias = str(item->GetAlias());
    return alias.empty() ? textOf(item) : alias;
}

Planner::Step Planner::readClauses() {
    Hmi::QF::IQueryExpressions* list = nullptr;
    if (Hmi::failed(m_statement->GetSelectExpressions(&list)))
        return Step::PassThrough;
    m_items = listOf(list);
    m_statement->GetWhereExpression(&m_where);
    // list is cleared before each call so that a clause which sets nothing cannot be given the
    // list of the clause before it. A clause that is absent leaves its vector empty or its pointer
    // null.
    list = nullptr;
    if (m_statement->GetGroupByExpressions(&list) == 0)
        m_groupBy = listOf(list);
    m_statement->GetHavingExpression(&m_having);
    list = nullptr;
    if (m_statement->GetOrderByExpressions(&list) == 0)
        m_order = listOf(list);
    Hmi::TextVar rebuilt;
    m_statement->GetQueryString(rebuilt, false, false);
    // DISTINCT is read off the rebuilt text. Searching backwards from position 0 tests the very
    // start only, so the words inside a later text literal do not count.
    m_distinct = str(rebuilt).rfind("SELECT DISTINCT ", 0) == 0;
    return Step::Go;
}

// Names that bind to no column: a quoted one is a note (it is probably
// meant as a text), an unquoted one is the processor's error to report,
// except in HAVING, which the processor does not bind.
Planner::Step Planner::checkNames() {
    std::vector<std::string> noted;
    Step step = Step::Go;
    // Aliases are accepted in HAVING and ORDER BY only. In the select list, WHERE and GROUP BY a
    // name must be a header column or a constant.
    auto visit = [&](Expr* root, bool orderOrHaving, bool having) {
        forEachNode(root, [&](Expr* e) {
            std::string const name = str(e->GetName());
            if (e->GetExpressionType() != kColumn || name.empty() || columnOf(name))
                return;
            if (orderOrHaving && itemByAlias(name))
                return;
            if (e->IsQuotedName().value()) {
                if (std::find(noted.begin(), noted.end(), name) == noted.end()) {
                    noted.push_back(name);
                    m_plan.notes.push_back("\"" + name +
                                           "\" names no column, so it has no value; "
                                           "a text is written in single quotes: '" +
                                           name + "'");
                }
                return;
            }
            // The first bad name decides the outcome, but the walk goes on so that later quoted
            // names still get their note. isConstant comes last because it parses a probe
            // statement for each name it is asked about.
            if (step != Step::Go || isConstant(name))
                return;
            step = having ? fail(kBadName, "HAVING names no column: " + name) : Step::PassThrough;
        });
    };
    for (auto* e : m_items)
        visit(e, false, false);
    visit(m_where, false, false);
    for (auto* e : m_groupBy)
        visit(e, false, false);
    visit(m_having, true, true);
    for (auto* e : m_order)
        visit(e, true, false);
    return step;
}

// Numbers are passed on in the plug-in's rendering, which keeps six
// decimals; a number that would change on the way is refused.
Planner::Step Planner::checkNumbers() {
    Step step = Step::Go;
    auto visit = [&](Expr* root) {
        forEachNode(root, [&](Expr* e) {
            if (step != Step::Go || e->GetExpressionType() != kLiteral ||
                e->GetLiteralType() != kLrealLiteral)
                return;
            // The rendered text is read back and compared with the value itself. 0.5 survives as
            // 0.500000, whereas 0.0000001 would become 0.000000, which reads back as 0 and is
            // refused.
            auto const value = e->GetLiteralValue();
            auto const* number = value.getAs<Hmi::FloatVar>();
            std::string const text = textOf(e);
            if (number != nullptr && std::strtod(text.c_str(), nullptr) != number->value())
                step = fail(kBadClause, "the number " + str(number->toString()) +
                                            " would be rounded to " + text +
                                            " in the query qf hands on; write it as a quotient "
                                            "or scaled by a power of ten");
        });
    };
    for (auto* e : m_items)
        visit(e);
    visit(m_where);
    for (auto* e : m_groupBy)
        visit(e);
    visit(m_having);
    for (auto* e : m_order)
        visit(e);
    return step;
}

// Records which names the expressions use and the header column each one stands for. WHERE is left
// out because the processor evaluates it from the clause text that buildProcessorQuery hands on.
void Planner::bindRowNames() {
    auto visit = [&](Expr* root) {
        forEachNode(root, [&](Expr* e) {
            std::string const name = str(e->GetName());
            if (e->GetExpressionType() != kColumn || name.empty())
                return;
            auto column = columnOf(name);
            if (!column)
                return;
            // The comparison is exact, so a and A get an entry each for the same column; every
            // spelling an expression uses can then be looked up as written.
            for (auto const& b : m_plan.rowNames)
                if (b.name == name)
                    return;
            m_plan.rowNames.push_back({name, *column});
        });
    };
    for (auto* e : m_items)
        visit(e);
    for (auto* e : m_groupBy)
        visit(e);
    visit(m_having);
    // An ORDER BY item that is a single name needs its own rule: an alias goes before a column, so
    // a name that is an alias binds nothing here. This branch may repeat an entry, which does no
    // harm because buildProcessorQuery takes each column once.
    for (auto* e : m_order)
        if (str(e->GetName()).empty())
            visit(e);
        else if (auto column = columnOf(str(e->GetName()));
                 column && !itemByAlias(str(e->GetName())))
            m_plan.rowNames.push_back({str(e->GetName()), *column});
}

void Planner::buildProcessorQuery(std::vector<std::string> const& orderKeys) {
    // Columns stand in the order of their first use, each once: entries a and A for column 2 give
    // a single select item.
    std::vector<std::uint32_t> columns;
    for (auto const& b : m_plan.rowNames)
        if (std::find(columns.begin(), columns.end(), b.column) == columns.end())
            columns.push_back(b.column);
    if (columns.empty())
        columns.push_back(0); // a statement of constants still needs its rows
    std::string q = "SELECT ";
    // The header's own spelling is used, in quotes, so a name with blanks or other special
    // characters still reads as one name.
    for (std::size_t i = 0; i < columns.size(); ++i)
        q += (i ? ", " : "") + quotedName(str(m_header->GetColumnName(columns[i])));
    Hmi::TextVar where;
    if (m_statement->GetWhereClause(where, false, nullptr, nullptr) == 0)
        q += " WHERE " + str(where);
    // Without keys no ORDER BY is added. planGrouped passes none, since the order of the
    // processor's rows says nothing about the order of the groups.
    for (std::size_t i = 0; i < orderKeys.size(); ++i)
        q += (i ? ", " : " ORDER BY ") + orderKeys[i];
    m_plan.processorQuery = q;
}

Planner::Step Planner::planPlain() {
    bool simple = true; // plain columns only: the processor gets the text as written
    for (auto* e : m_items) {
        // A star becomes one item and one heading per header column, in header order.
        if (e->GetExpressionType() == kStar) {
            for (std::uint32_t i = 0; i < m_header->GetColumnCount(); ++i) {
                m_plan.items.push_back({ValueRef::Kind::Column, i});
                m_plan.columnNames.push_back(str(m_header->GetColumnName(i)));
            }
            continue;
        }
        m_plan.columnNames.push_back(label(e));
        auto column =
            e->GetExpressionType() == kColumn ? columnOf(str(e->GetName())) : std::nullopt;
        if (column) {
            m_plan.items.push_back({ValueRef::Kind::Column, *column});
            continue;
        }
        simple = false;
        // The index is the size before the push below, so it points at the text about to be added.
        // The same pattern is used wherever an expression is recorded.
        m_plan.items.push_back({ValueRef::Kind::Expression, m_plan.rowExpressions.size()});
        m_plan.rowExpressions.push_back(textOf(e));
    }
    std::vector<std::string> processorKeys;
    for (auto* o : m_order) {
        bool const descending = o->IsDescending().value();
        std::string const name = str(o->GetName());
        // An alias is tried before a column, and its key goes to the model instead of
        // processorKeys. SELECT a AS x ORDER BY x makes the plan computed, because x is no header
        // column; the processor's query then selects a without an ORDER BY.
        if (auto item = name.empty() ? std::nullopt : itemByAlias(name)) {
            simple = simple && m_plan.items[*item].kind == ValueRef::Kind::Column &&
                     columnOf(name).has_value();
            m_plan.order.push_back({{ValueRef::Kind::Item, *item}, descending});
            continue;
        }
        // The processor's key keeps its direction in the text. The model gets the direction as a
        // flag, so an expression key is stored through orderKeyText without it.
        processorKeys.push_back(textOf(o));
        if (auto column = name.empty() ? std::nullopt : columnOf(name)) {
            m_plan.order.push_back({{ValueRef::Kind::Column, *column}, descending});
        } else if (name.empty()) {
            m_plan.order.push_back(
                {{ValueRef::Kind::Expression, m_plan.rowExpressions.size()}, descending});
            m_plan.rowExpressions.push_back(orderKeyText(o));
        }
    }
    m_plan.computed = !simple;
    if (m_plan.computed)
        buildProcessorQuery(processorKeys);
    return Step::Go;
}

Planner::Step Planner::planGroupKeys() {
    bool const aggregated = std::any_of(m_items.begin(), m_items.end(), hasAggregate);
    if (m_groupBy.empty() && (!m_distinct || aggregated))
        return Step::Go; // one group of all rows: DISTINCT changes nothing there
    // DISTINCT without GROUP BY is grouping by the select items: SELECT DISTINCT a, b forms one
    // group for each pair of values.
    std::vector<Expr*> const& keys = m_groupBy.empty() ? m_items : m_groupBy;
    for (std::size_t g = 0; g < keys.size(); ++g) {
        Expr* e = keys[g];
        if (e->GetExpressionType() == kStar)
            return fail(kBadClause, "SELECT DISTINCT * is not computed; name the columns");
        if (hasAggregate(e))
            return fail(kBadClause, "GROUP BY cannot hold an aggregate: " + textOf(e));
        // m_groupTexts, groupNames and groupKeys grow together, so index g means the same key in
        // all three. A plain column gets a group name too, though it is read by its own name, to
        // keep them in step.
        m_groupTexts.push_back(bareText(e));
        m_plan.groupNames.push_back("qf group " + std::to_string(g));
        auto column =
            e->GetExpressionType() == kColumn ? columnOf(str(e->GetName())) : std::nullopt;
        if (column) {
            m_plan.groupKeys.push_back({ValueRef::Kind::Column, *column});
            continue;
        }
        m_plan.groupKeys.push_back({ValueRef::Kind::Expression, m_plan.rowExpressions.size()});
        m_plan.rowExpressions.push_back(textOf(e));
    }
    return Step::Go;
}

Planner::Step Planner::planAggregates() {
    Step step = Step::Go;
    auto visit = [&](Expr* root) {
        forEachNode(root, [&](Expr* e) {
            auto kind = aggregateKind(e);
            if (!kind || step != Step::Go)
                return;
            std::string const text = textOf(e);
            // Aggregates with the same text are computed once, so SUM(x) in the select list and
            // again in HAVING share one entry.
            for (auto const& a : m_plan.aggregates)
                if (a.text == text)
                    return;
            // An Aggregate holds a column index, so its argument has to be a column by itself.
            // SUM(a + b) is refused, since the addition names none.
            Expr* argument = e->GetArgument(Hmi::ULongVar(0));
            auto column = argument != nullptr ? columnOf(str(argument->GetName())) : std::nullopt;
            if (!column) {
                step = fail(kBadName, "the argument of " + text + " names no column");
                return;
            }
            m_plan.aggregateNames.push_back("qf aggregate " +
                                            std::to_string(m_plan.aggregates.size()));
            m_plan.aggregates.push_back({*kind, *column, text});
        });
    };
    for (auto* e : m_items)
        visit(e);
    visit(m_having);
    return step;
}

// Group values and aggregates stand in a group's value set under names of
// their own; a column that is neither grouped nor aggregated has no single
// value in a group.
Planner::Step Planner::rewriteForGroup(Expr* node, std::string& text) {
    // SUM(x) * 2 becomes "qf aggregate 0" * 2. The names put in are quoted, so the group
    // replacements below pass over them.
    for (std::size_t a = 0; a < m_plan.aggregates.size(); ++a)
        replaceOutsideQuotes(text, m_plan.aggregates[a].text, quotedName(m_plan.aggregateNames[a]));
    for (std::size_t g = 0; g < m_plan.groupKeys.size(); ++g) {
        if (m_plan.groupKeys[g].kind == ValueRef::Kind::Column)
            continue; // read by its own name
        std::size_t const replaced =
            replaceOutsideQuotes(text, m_groupTexts[g], quotedName(m_plan.groupNames[g]));
        // The replacement works on text and the count on the tree, and both must agree. With GROUP
        // BY a + b, the item (a + b) * 2 has one of each. In c * a + b the text occurs once but no
        // node has it, since the product binds first; replacing it would change the meaning, so
        // the item is refused.
        if (replaced != countNodesWithText(node, m_groupTexts[g]))
            return fail(kBadClause,
                        "cannot tell the grouped " + m_groupTexts[g] + " apart in " + textOf(node));
    }
    // What is left must read grouped columns only.
    auto probe = m_make();
    Hmi::DynVar names;
    if (probe == nullptr || Hmi::failed(probe->Parse(Hmi::TextVar("SELECT " + text), nullptr)) ||
        Hmi::failed(probe->GetVarNames(names)))
        return fail(kBadClause, "cannot compute " + textOf(node) + " per group");
    // Names without a column pass: the ones put in above are meant to be such, and checkNames has
    // dealt with the rest.
    for (auto const& n : names) {
        std::string const name = str(n.toString());
        auto column = columnOf(name);
        if (column && !isGroupedColumn(*column))
            return fail(kBadClause, name + " is neither in GROUP BY nor inside an aggregate");
    }
    return Step::Go;
}

// Only keys that are plain columns count. GROUP BY a + 1 does not make a itself readable, because
// rows with different values of a could in principle share a group.
bool Planner::isGroupedColumn(std::uint32_t column) const {
    for (auto const& g : m_plan.groupKeys)
        if (g.kind == ValueRef::Kind::Column && g.index == column)
            return true;
    return false;
}

Planner::Step Planner::planGroupItems() {
    for (auto* e : m_items) {
        if (e->GetExpressionType() == kStar)
            return fail(kBadClause, "* cannot be selected with GROUP BY or aggregates");
        m_plan.columnNames.push_back(label(e));
        m_plan.itemAliases.push_back(str(e->GetAlias()));
        std::string const bare = bareText(e);
        auto group = std::find(m_groupTexts.begin(), m_groupTexts.end(), bare);
        auto column =
            e->GetExpressionType() == kColumn ? columnOf(str(e->GetName())) : std::nullopt;
        // When the texts differ, a column item is matched by its index instead, so SELECT A finds
        // GROUP BY a. The loop stops at the first key that fits.
        for (std::size_t g = 0;
             group == m_groupTexts.end() && column && g < m_plan.groupKeys.size(); ++g)
            if (m_plan.groupKeys[g].kind == ValueRef::Kind::Column &&
                m_plan.groupKeys[g].index == *column)
                group = m_groupTexts.begin() + static_cast<std::ptrdiff_t>(g);
        if (group != m_groupTexts.end()) {
            m_plan.items.push_back(
                {ValueRef::Kind::Group, static_cast<std::size_t>(group - m_groupTexts.begin())});
            continue;
        }
        // An item that is an aggregate is read from it, without an evaluation.
        auto aggregate = std::find_if(m_plan.aggregates.begin(), m_plan.aggregates.end(),
                                      [&](Aggregate const& a) { return a.text == bare; });
        if (aggregate != m_plan.aggregates.end()) {
            m_plan.items.push_back(
                {ValueRef::Kind::Aggregate,
                 static_cast<std::size_t>(aggregate - m_plan.aggregates.begin())});
            continue;
        }
        std::string text = textOf(e);
        // What remains is computed from group values, as in SUM(x) / COUNT(x). The rewrite needs
        // the group texts and aggregates complete, so planGroupKeys and planAggregates must have
        // run.
        if (Step s = rewriteForGroup(e, text); s != Step::Go)
            return s;
        m_plan.items.push_back({ValueRef::Kind::Expression, m_plan.groupExpressions.size()});
        m_plan.groupExpressions.push_back(text);
    }
    if (m_having != nullptr) {
        // HAVING is rewritten like an item and thus bound by the same rule about ungrouped
        // columns.
        std::string text = textOf(m_having);
        if (Step s = rewriteForGroup(m_having, text); s != Step::Go)
            return s;
        m_plan.having = text;
    }
    return Step::Go;
}

// Grouped results are ordered by the keys that name a select item (by alias
// or text) or a GROUP BY expression; the model then orders by the group
// values.
Planner::Step Planner::planGroupOrder() {
    for (auto* o : m_order) {
        bool const descending = o->IsDescending().value();
        std::string name = str(o->GetName());
        std::string const text = orderKeyText(o);
        std::optional<ValueRef> ref;
        if (auto item = name.empty() ? std::nullopt : itemByAlias(name))
            ref = ValueRef{ValueRef::Kind::Item, *item};
        // Tried in turn until one fits: alias, then item by text or column name, then group key.
        // An aggregate can be ordered by only if it is a select item, so ORDER BY SUM(x) needs
        // SUM(x) in the list.
        for (std::size_t i = 0; !ref && i < m_items.size(); ++i)
            if (bareText(m_items[i]) == text ||
                (!name.empty() && m_items[i]->GetExpressionType() == kColumn &&
                 sameName(str(m_items[i]->GetName()), name)))
                ref = ValueRef{ValueRef::Kind::Item, i};
        for (std::size_t g = 0; !ref && g < m_groupTexts.size(); ++g)
            if (m_groupTexts[g] == text || (!name.empty() && sameName(m_groupTexts[g], name)))
                ref = ValueRef{ValueRef::Kind::Group, g};
        // A key that fits nothing is dropped with a note and the statement still runs, unlike a
        // select item, which fails the plan.
        if (!ref) {
            m_plan.notes.push_back("ORDER BY " + text +
                                   " names no select item or GROUP BY expression; not used");
            continue;
        }
        m_plan.order.push_back({*ref, descending});
    }
    return Step::Go;
}

Planner::Step Planner::planGrouped() {
    m_plan.grouped = true;
    m_plan.computed = true;
    // The braced list runs both steps, left to right, before the loop tests either result.
    for (Step s : {planGroupKeys(), planAggregates()})
        if (s != Step::Go)
            return s;
    if (Step s = planGroupItems(); s != Step::Go)
        return s;
    if (Step s = planGroupOrder(); s != Step::Go)
        return s;
    buildProcessorQuery({});
    return Step::Go;
}

Hmi::Result Planner::build(std::string const& text) {
    m_plan = QueryPlan{};
    // The plan starts as the statement handed on unchanged, which is what the early return below
    // leaves in place.
    m_plan.processorQuery = text;
    m_statement = m_make();
    if (m_statement == nullptr) {
        m_error = "the plug-in gave no QuerySelectComponent";
        return Hmi::RESULT_FAIL;
    }
    // A statement that does not parse is the processor's to report.
    if (Hmi::failed(m_statement->Parse(Hmi::TextVar(text), nullptr)) || m_header == nullptr)
        return 0;
    // Throws away whatever the steps have planned so far but saves the notes, so a hint about a
    // quoted name still reaches the user.
    auto passThrough = [&] {
        std::vector<std::string> notes = std::move(m_plan.notes);
        m_plan = QueryPlan{};
        m_plan.processorQuery = text;
        m_plan.notes = std::move(notes);
        return Hmi::Result(0);
    };
    Step step = readClauses();
    if (step == Step::Go)
        step = checkNames();
    bool const grouped = m_distinct || !m_groupBy.empty() ||
                         std::any_of(m_items.begin(), m_items.end(), hasAggregate);
    if (step == Step::Go) {
        bindRowNames();
        step = grouped ? planGrouped() : planPlain();
    }
    // Whether the plan is computed is known only after planning. If it is not, the processor gets
    // the statement as written and no number in that text is rounded.
    if (step == Step::Go && m_plan.computed)
        step = checkNumbers();
    if (step == Step::PassThrough)
        return passThrough();
    // After a failure code the plan may be half filled and is not for use.
    return step == Step::Fail ? m_code : 0;
}

} // namespace

// A quote inside the name is doubled: a"b gives "a""b".
std::string quotedName(std::string const& name) {
    std::string out = "\"";
    for (char c : name)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// The result is 0 also for a statement that does not parse or when header is null; the plan then
// just carries the text. A failure code comes with its reason in error. Whatever plan held before
// is overwritten.
Hmi::Result buildQueryPlan(SelectMaker const& makeSelect, std::string const& text,
                           Hmi::QF::IDataColumns* header, QueryPlan& plan, std::string& error) {
    return Planner(makeSelect, header, plan, error).build(text);
}

} // namespace qf
