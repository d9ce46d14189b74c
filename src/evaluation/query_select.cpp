// The compiled query: parsing with its checks and traces, the name map,
// column binding, the variable names and the evaluation entry points.
#include "evaluation/query_select.h"

#include <new>
#include <utility>

#include "evaluation/eval_codes.h"
#include "interfaces/data_columns.h"
#include "interfaces/data_row.h"
#include "interfaces/query_expression.h"
#include "interfaces/value_provider.h"
#include "plugin_core/trace_channels.h"
#include "query_language/squl_parser.h"

namespace Hmi::QF {

namespace {

using squlp::ExprKind;
using squlp::ExprNode;

// An unnamed ORDER BY item is not a reference itself, so the tree walks below pass through it to
// the expression it holds. A named one is handled like a column reference and the walk goes no
// deeper.
bool isNamedRef(ExprNode const& n) noexcept {
    return n.kind == ExprKind::ColumnRef || (n.kind == ExprKind::OrderItem && !n.name.empty());
}

// WHERE and HAVING must be a condition, not a bare value.
bool isConditionKind(ExprKind k) noexcept {
    // Looks at the topmost node only: a lone column reference is refused, while a comparison
    // passes whatever its two sides are.
    return k == ExprKind::LogicalOp || k == ExprKind::ComparisonOp || k == ExprKind::UnaryOp ||
           k == ExprKind::ListOp;
}

} // namespace

// The evaluator is built from m_constants, and members are initialised in the order the class
// declares them, so m_constants must stay declared before m_evaluator.
QuerySelect::QuerySelect() : m_constants(ConstantTable::shared()), m_evaluator(m_constants) {
    // The address of the member is handed over, not a text. parseText later assigns to the same
    // string, so the evaluator needs no new call after a parse.
    m_evaluator.setQueryText(&m_queryText);
    touch();
}

// Delegating first means the evaluator is fully set up before SetValueProvider passes the provider
// on to it.
QuerySelect::QuerySelect(IValueProvider* provider) : QuerySelect() {
    SetValueProvider(provider);
}

// Clients may still hold references on views when the query dies. The views are detached in the
// body because m_parse, whose tree they point into, is destroyed only after the body ends.
QuerySelect::~QuerySelect() {
    releaseExpressions();
}

void QuerySelect::traceError(char const* message) const noexcept {
    m_evaluator.traceError(message, Hmi::TRACE_LEVEL_ERROR);
}

// Runs at every parse and at destruction. A second call finds null pointers and does nothing.
void QuerySelect::releaseExpressions() noexcept {
    // Each object first lets go of the tree, then the cache lets go of it.
    if (m_selectExpressions)
        m_selectExpressions->Detach();
    if (m_whereExpression)
        m_whereExpression->Detach();
    if (m_orderByExpressions)
        m_orderByExpressions->Detach();
    if (m_groupByExpressions)
        m_groupByExpressions->Detach();
    if (m_havingExpression)
        m_havingExpression->Detach();
    m_selectExpressions = nullptr;
    m_whereExpression = nullptr;
    m_orderByExpressions = nullptr;
    m_groupByExpressions = nullptr;
    m_havingExpression = nullptr;
}

// The provider is held both here and in the evaluator, so a change has to go through this method
// to keep the two the same.
Hmi::Result QuerySelect::SetValueProvider(IValueProvider* provider) {
    m_provider = provider;
    m_evaluator.setProvider(provider);
    return QS_OK;
}

// The common gate to the tree: null unless the parse is valid and its first statement is a SELECT.
// The kind is tested before the static_cast, which does no check of its own.
squlp::SelectStatement const* QuerySelect::statement() const noexcept {
    if (!m_parse.isValid || m_parse.statements.empty()) {
        return nullptr;
    }
    squlp::SQLStatement const* first = m_parse.statements.front().get();
    if (first == nullptr || first->type() != squlp::StatementKind::Select) {
        return nullptr;
    }
    return static_cast<squlp::SelectStatement const*>(first);
}

// Sets items only when it returns QS_OK; on the other results the caller's pointer keeps its old
// value. The list belongs to the parse and is gone after the next forgetQuery.
Hmi::Result QuerySelect::orderItems(squlp::ExprList const*& items) const noexcept {
    squlp::SelectStatement const* s = statement();
    if (s == nullptr) {
        return QS_NOT_PARSED;
    }
    if (!s->order) {
        return QS_CLAUSE_ABSENT;
    }
    // An ORDER BY without items is answered as a query without a statement.
    if (s->order->items.empty()) {
        return QS_NOT_PARSED;
    }
    items = &s->order->items;
    return QS_OK;
}

// The tree is owned by this object's own m_parse and is const only through statement(), so the
// cast is legitimate. The name map writes aliases through it, and the binding writes column
// indexes.
squlp::SelectStatement* QuerySelect::mutableStatement() noexcept {
    return const_cast<squlp::SelectStatement*>(statement());
}

// The order matters: views, program and plan refer to the parse, so they are dropped before
// m_parse is cleared. Resetting m_wherePlanReady also makes EvaluateRow check the statement again,
// since it skips that check while a plan is ready.
void QuerySelect::forgetQuery() noexcept {
    releaseExpressions();
    m_whereProgram.clear();
    m_plan.clear(); // its nodes live in the parse's arena
    m_parse.clear();
    m_usedColumns.clear();
    m_wherePlan = nullptr;
    m_wherePlanReady = false;
}

Hmi::Result QuerySelect::parseText(std::string text) {
    forgetQuery();
    // Stored before parsing so that the parser reads the member and every error trace below can
    // show the text, even when the parse fails.
    m_queryText = std::move(text);

    Hmi::TraceEngine const& trace = TraceChannels::querySelect().engine;
    try {
        squlp::SQULParser::parse(m_parse, m_queryText);
    } catch (...) {
        // An exception can leave the parse half filled, so it is emptied before the failure is
        // reported.
        m_parse.clear();
        traceError(kMsgUnknownError);
        return QS_UNKNOWN_ERROR;
    }
    if (!m_parse.isValid || m_parse.statements.empty()) {
        // The level is tested first, so the position is turned into text only when the message
        // will be written.
        if (trace.isLevel(Hmi::TRACE_LEVEL_ERROR)) {
            std::string const line = std::to_string(m_parse.errorLine);
            std::string const column = std::to_string(m_parse.errorColumn);
            trace.write(Hmi::TRACE_LEVEL_ERROR,
                        "String: %1 \r\n Error: %2 \r\n  Line: %3 \r\n   Col: %4",
                        {Hmi::TraceArg(m_queryText), Hmi::TraceArg(m_parse.errorMessage),
                         Hmi::TraceArg(line), Hmi::TraceArg(column)});
        }
        return QS_PARSE_FAILED;
    }
    if (m_parse.statements.size() > 1) {
        trace.write(Hmi::TRACE_LEVEL_ERROR,
                    "String: %1 \r\n Error: Too many statements. Only one is supported!",
                    {Hmi::TraceArg(m_queryText)});
        return QS_PARSE_FAILED;
    }
    // One valid statement that is not a SELECT ends here, with the parse failure code but no
    // trace.
    squlp::SelectStatement const* s = statement();
    if (s == nullptr) {
        return QS_PARSE_FAILED;
    }
    if (s->whereClause && !isConditionKind(s->whereClause->kind)) {
        traceError("Bad or Unsupported WHERE clause definition");
        return QS_PARSE_FAILED;
    }
    if (s->groupBy && s->groupBy->having && !isConditionKind(s->groupBy->having->kind)) {
        traceError("Bad or Unsupported HAVING clause definition");
        return QS_PARSE_FAILED;
    }
    // Rendering the query back is extra work, done only when both the detail level and the work
    // flag are on. If it fails, the parse still succeeds.
    if (trace.isLevel(Hmi::TRACE_LEVEL_DETAIL) &&
        trace.isFlag(TraceChannels::querySelect().flags.work)) {
        Hmi::TextVar rebuilt;
        if (!Hmi::failed(GetQueryString(rebuilt, true, false))) {
            trace.write(Hmi::TRACE_LEVEL_DETAIL,
                        "Query string succesfully parsed!\r\n\r\nOriginal string:\r\n%1\r\n\r\n"
                        "Rebuilt string:\r\n%2",
                        {Hmi::TraceArg(m_queryText), Hmi::TraceArg(rebuilt.value())});
        }
    }
    return QS_OK;
}

Hmi::Result QuerySelect::Parse(Hmi::TextVar const& query, Hmi::MappingVar const* nameMap) {
    return parseMapped(std::string(query.view()), nameMap);
}

// Shared by Parse and the filter variant, which hands over a text it has already built. The map is
// applied after a successful parse, and a null map leaves the tree as parsed.
Hmi::Result QuerySelect::parseMapped(std::string text, Hmi::MappingVar const* nameMap) {
    Hmi::Result result = parseText(std::move(text));
    if (Hmi::failed(result)) {
        return result;
    }
    squlp::SelectStatement* s = mutableStatement();
    if (s == nullptr || nameMap == nullptr) {
        return result;
    }
    Hmi::DynVar names;
    // GetVarNames skips GROUP BY and reserved names, so a name that occurs only in GROUP BY is
    // rewritten below but never reported as unmapped.
    GetVarNames(names);
    for (Hmi::Variable const& name : names) {
        if (nameMap->getAt(name) == nullptr) {
            // One missing name settles the result, yet the rewriting still runs. With names A and
            // B and a map holding only A, the call returns QS_NAME_NOT_MAPPED and A still gets its
            // alias.
            result = QS_NAME_NOT_MAPPED;
            break;
        }
    }
    // HAVING is not rewritten.
    for (auto& item : s->selectList) {
        if (item)
            applyNameMap(item.get(), *nameMap);
    }
    if (s->whereClause)
        applyNameMap(s->whereClause.get(), *nameMap);
    if (s->groupBy) {
        for (auto& c : s->groupBy->columns) {
            if (c)
                applyNameMap(c.get(), *nameMap);
        }
    }
    if (s->order) {
        for (auto& i : s->order->items) {
            if (i)
                applyNameMap(i.get(), *nameMap);
        }
    }
    return result;
}

// Changes only the alias. The name stays as written, so looking a node up by name works as before.
void QuerySelect::applyNameMap(ExprNode* root, Hmi::MappingVar const& nameMap) {
    squlp::forEachNode(root, [&](ExprNode* node) {
        if (!isNamedRef(*node)) {
            return true;
        }
        // A name without an entry, or with an entry that is not text, keeps the alias it had.
        Hmi::Variable const* mapped = Hmi::unwrapAny(nameMap.getByName(node->name));
        if (mapped != nullptr && mapped->is<Hmi::TextVar>()) {
            // The map belongs to the caller and may be gone before the tree, so the text is kept
            // with the parse's arena.
            node->alias = node->keep(mapped->as<Hmi::TextVar>()->view(), &m_parse.arena);
        }
        return false;
    });
}

// The condition "a = 1" is parsed as "SELECT * WHERE a = 1". Columns in a parse error trace
// therefore count the 15 characters of the prefix too.
Hmi::Result QuerySelect::ParseWhere(Hmi::TextVar const& condition, Hmi::MappingVar const* nameMap) {
    Hmi::TextVar query("SELECT * WHERE ");
    query.value().append(condition.view());
    return Parse(query, nameMap);
}

// Wraps bindQuery so that an exception becomes a result code and leaves neither a query nor column
// indexes behind.
Hmi::Result QuerySelect::ParseQuery(Hmi::TextVar const& query, IDataColumns* columns,
                                    Hmi::DynVar& columnIndexes) {
    try {
        return bindQuery(query, columns, columnIndexes);
    } catch (...) {
        // Out of memory part way: a half-bound tree must not be evaluated.
        forgetQuery();
        columnIndexes.clear();
        traceError(kMsgUnknownError);
        return QS_UNKNOWN_ERROR;
    }
}

// Fills two lists. columnIndexes has one entry per plain column of the select list, repeats
// included; m_usedColumns has each bound column once, from all bound clauses. With columns A, B,
// C, "SELECT B, B WHERE C = 1" gives 1, 1 in the first and 1, 2 in the second.
Hmi::Result QuerySelect::bindQuery(Hmi::TextVar const& query, IDataColumns* columns,
                                   Hmi::DynVar& columnIndexes) {
    columnIndexes.clear();
    Hmi::Result const parsed = parseText(std::string(query.view()));
    if (Hmi::failed(parsed)) {
        return parsed;
    }
    squlp::SelectStatement* s = mutableStatement();
    if (s == nullptr) {
        return parsed;
    }
    // Without columns the query is parsed but left unbound, and columnIndexes stays empty.
    if (columns == nullptr) {
        return parsed;
    }
    std::uint32_t const columnCount = columns->GetColumnCount();
    Hmi::Result bound = QS_OK;
    // Only a star standing alone is expanded: three columns give 0, 1, 2. m_usedColumns was
    // emptied by the parse, so appending directly cannot create duplicates.
    if (s->selectList.size() == 1 && s->selectList.front() &&
        s->selectList.front()->kind == ExprKind::Star) {
        for (std::uint32_t i = 0; i < columnCount; ++i) {
            columnIndexes.append(Hmi::UIntegerVar(i));
            m_usedColumns.append(Hmi::UIntegerVar(i));
        }
    } else {
        for (auto& item : s->selectList) {
            if (!item)
                continue;
            if (Hmi::failed(bound))
                break;
            bound = bindTree(item.get(), *columns);
            // bindName can succeed without setting an index, for a reserved name or an unmatched
            // quoted one, hence the range test. A computed item binds its columns but adds no
            // entry, so columnIndexes can be shorter than the select list.
            if (!Hmi::failed(bound) && item->kind == ExprKind::ColumnRef &&
                item->columnIndex >= 0 &&
                static_cast<std::uint32_t>(item->columnIndex) < columnCount) {
                columnIndexes.append(
                    Hmi::UIntegerVar(static_cast<std::uint32_t>(item->columnIndex)));
            }
        }
    }
    // WHERE, GROUP BY and ORDER BY are bound; HAVING is not.
    if (!Hmi::failed(bound) && s->whereClause) {
        bound = bindTree(s->whereClause.get(), *columns);
    }
    if (!Hmi::failed(bound) && s->groupBy) {
        for (auto& c : s->groupBy->columns) {
            if (c && !Hmi::failed(bound))
                bound = bindTree(c.get(), *columns);
        }
    }
    if (!Hmi::failed(bound) && s->order) {
        for (auto& i : s->order->items) {
            if (i && !Hmi::failed(bound))
                bound = bindTree(i.get(), *columns);
        }
    }
    // Plans copy the binding: one made before it would be stale.
    m_whereProgram.clear();
    m_plan.clear();
    m_wherePlan = nullptr;
    m_wherePlanReady = false;
    if (Hmi::failed(bound)) {
        traceError("Bad Column/Attribute Name");
        return QS_BAD_COLUMN;
    }
    return parsed;
}

// Keeps the order of first use. The cast is used unchecked, so nothing but UIntegerVar may be
// appended to m_usedColumns.
void QuerySelect::addUsedColumn(std::uint32_t index) {
    for (Hmi::Variable const& v : m_usedColumns) {
        if (v.as<Hmi::UIntegerVar>()->value() == index) {
            return;
        }
    }
    m_usedColumns.append(Hmi::UIntegerVar(index));
}

// The first failure sticks in r: later nodes are then neither bound nor descended into, so a
// following success cannot hide it.
Hmi::Result QuerySelect::bindTree(ExprNode* root, IDataColumns& columns) {
    Hmi::Result r = QS_OK;
    squlp::forEachNode(root, [&](ExprNode* node) {
        if (Hmi::failed(r) || !isNamedRef(*node)) {
            return !Hmi::failed(r);
        }
        r = bindName(*node, columns);
        return false;
    });
    return r;
}

// Constants are tested before the quoting is looked at, so a column that shares a reserved name
// cannot be reached even in quotes. If several columns match, the lowest index wins.
Hmi::Result QuerySelect::bindName(ExprNode& node, IDataColumns& columns) {
    if (m_constants.contains(node.name)) {
        return QS_OK; // a reserved name is a constant, never a column
    }
    std::uint32_t const count = columns.GetColumnCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        if (columns.GetColumnName(i).value().icmp(node.name) == 0) {
            node.columnIndex = static_cast<std::int32_t>(i);
            addUsedColumn(i);
            return QS_OK;
        }
    }
    // A quoted name may be a value of the provider rather than a column.
    return node.isQuotedName ? QS_OK : QS_BAD_COLUMN;
}

// Adds each name once, in order of first appearance, on top of what names already holds; this lets
// GetVarNames call it clause by clause.
void QuerySelect::collectNames(ExprNode const* root, Hmi::DynVar& names) const {
    squlp::forEachNode(root, [&](ExprNode const* node) {
        if (!isNamedRef(*node)) {
            return true;
        }
        if (!m_constants.contains(node->name)) {
            Hmi::TextVar name(std::string_view(node->name));
            if (!names.isIn(name)) {
                names.append(name);
            }
        }
        return false;
    });
}

// For "SELECT A WHERE B = 1 GROUP BY C ORDER BY A" the result is A, B. The list is emptied first,
// so it is also empty when there is no statement.
Hmi::Result QuerySelect::GetVarNames(Hmi::DynVar& names) {
    names.clear();
    squlp::SelectStatement const* s = statement();
    if (s == nullptr) {
        traceError("The query is not valid");
        return QS_NOT_PARSED;
    }
    // The select list, WHERE and ORDER BY; not GROUP BY or HAVING.
    for (auto const& item : s->selectList) {
        if (item)
            collectNames(item.get(), names);
    }
    if (s->whereClause)
        collectNames(s->whereClause.get(), names);
    if (s->order) {
        for (auto const& i : s->order->items) {
            if (i)
                collectNames(i.get(), names);
        }
    }
    return QS_OK;
}

// The plan nodes live in the parse's arena, so a returned pointer is good only until forgetQuery
// or bindQuery clears m_plan.
PlanNode const* QuerySelect::planFor(ExprNode const* node) {
    return m_plan.rootFor(node, m_constants, m_parse.arena);
}

// Writes result only on success. A null node counts as success and leaves result alone, so
// EvaluateSelect appends an empty value for it and later values keep their positions.
Hmi::Result QuerySelect::evaluateExpression(ExprNode const* node, EvalContext const& ctx,
                                            Hmi::AnyTypeVar& result) {
    if (node == nullptr) {
        return QS_OK;
    }
    try {
        EvalValue value;
        Hmi::Result const r = m_evaluator.evaluate(planFor(node), ctx, value);
        if (!Hmi::failed(r)) {
            value.copyTo(result);
        }
        return r;
    } catch (std::bad_alloc const&) {
        return QS_OUT_OF_MEMORY;
    } catch (...) {
        traceError(kMsgUnknownError);
        return QS_UNKNOWN_ERROR;
    }
}

Hmi::Result QuerySelect::evaluateCondition(ExprNode const* node, EvalContext const& ctx) {
    try {
        return m_evaluator.evaluateCondition(planFor(node), ctx);
    } catch (std::bad_alloc const&) {
        return QS_OUT_OF_MEMORY;
    } catch (...) {
        traceError(kMsgUnknownError);
        return QS_UNKNOWN_ERROR;
    }
}

// May throw; evaluateWhereIn turns that into a result code, and the filter's Parse ignores it.
void QuerySelect::prepareWhere() {
    if (m_wherePlanReady) {
        return;
    }
    squlp::SelectStatement const* s = statement();
    m_wherePlan = planFor(s != nullptr ? s->whereClause.get() : nullptr);
    // Without a program the general evaluator answers every time.
    m_whereProgram.compile(m_wherePlan, m_parse.arena);
    // Set last: if planning or compiling throws, the flag stays false and the next evaluation
    // tries again.
    m_wherePlanReady = true;
}

// Tries the compiled program first and falls back to the general evaluator when the program gives
// no verdict. The first call writes the plan members, so evaluations may run side by side only
// once the plan is ready.
Hmi::Result QuerySelect::evaluateWhereIn(EvalContext const& ctx) {
    // The flag is needed because a null m_wherePlan also stands for a query without WHERE.
    if (!m_wherePlanReady) {
        try {
            prepareWhere();
        } catch (std::bad_alloc const&) {
            return QS_OUT_OF_MEMORY;
        } catch (...) {
            traceError(kMsgUnknownError);
            return QS_UNKNOWN_ERROR;
        }
    }
    if (m_wherePlan == nullptr) {
        return QS_OK; // no WHERE: everything matches
    }
    if (Hmi::Result verdict = QS_OK; m_whereProgram.runCondition(ctx, verdict)) {
        return verdict;
    }
    return m_evaluator.evaluateCondition(m_wherePlan, ctx);
}

// The WHERE clause is decided first, and a failed verdict returns with result empty. If a select
// item fails, result holds the values of the items before it.
Hmi::Result QuerySelect::EvaluateSelect(Hmi::MappingVar const& values, Hmi::DynVar& result) {
    touch();
    result.clear();
    squlp::SelectStatement const* s = statement();
    if (s == nullptr) {
        return QS_NOT_PARSED;
    }
    EvalContext ctx;
    ctx.values = &values;
    Hmi::Result const verdict = evaluateWhereIn(ctx);
    if (Hmi::failed(verdict)) {
        return verdict;
    }
    for (auto const& item : s->selectList) {
        Hmi::AnyTypeVar value;
        Hmi::Result const r = evaluateExpression(item.get(), ctx, value);
        if (Hmi::failed(r)) {
            return r;
        }
        result.append(value);
    }
    return QS_OK;
}

// The new text replaces the query held so far and stays, so further value sets can be run through
// EvaluateSelect without parsing again.
Hmi::Result QuerySelect::ParseAndEvaluate(Hmi::TextVar const& query, Hmi::MappingVar const& values,
                                          Hmi::DynVar& result) {
    result.clear(); // a failed parse must not leave the last text's values behind
    Hmi::Result const r = Parse(query, nullptr);
    if (Hmi::failed(r)) {
        return r;
    }
    return EvaluateSelect(values, result);
}

// Gives the verdict alone, without evaluating the select list. A query that has no WHERE clause
// matches every value set.
Hmi::Result QuerySelect::EvaluateWhere(Hmi::MappingVar const& values) {
    touch();
    if (statement() == nullptr) {
        return QS_NOT_PARSED;
    }
    EvalContext ctx;
    ctx.values = &values;
    return evaluateWhereIn(ctx);
}

// Takes values from a row instead of a mapping, and reports a missing statement with its own code,
// QS_ROW_NOT_PARSED, where EvaluateWhere returns QS_NOT_PARSED.
Hmi::Result QuerySelect::EvaluateRow(IDataRow* row, std::uint32_t languageId) {
    touch();
    // A prepared WHERE clause implies a usable statement (a parse drops both),
    // which spares the statement check on every row.
    if (!m_wherePlanReady && statement() == nullptr) {
        return QS_ROW_NOT_PARSED;
    }
    // The context is local to the call, so nothing of one row is carried over to the next.
    EvalContext ctx;
    ctx.row = row;
    ctx.languageId = languageId;
    return evaluateWhereIn(ctx);
}

} // namespace Hmi::QF
