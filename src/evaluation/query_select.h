// QuerySelect: one compiled query. It parses a query text with the front
// end, checks it, optionally rewrites names through a name map, binds column
// names to a column header, and evaluates the statement on value sets or data
// rows. It is a plain class with virtual operations; its owner serialises
// every call.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "evaluation/compiled_predicate.h"
#include "evaluation/constant_table.h"
#include "evaluation/eval_context.h"
#include "evaluation/expression_evaluator.h"
#include "evaluation/expression_plan.h"
#include "host/component.h"
#include "host/values.h"
#include "query_language/syntax_tree.h"

namespace Hmi::QF {

class IDataColumns;
class IDataRow;
class IQueryExpression;
class IQueryExpressions;
class IValueProvider;

class QuerySelect {
public:
    // The virtual functions stand in their slot order (the destructor, then
    // slots 1 to 22): the order is part of the binary interface, so a new one
    // goes after the last and none moves.
    virtual ~QuerySelect();

    // 1: the provider of values and functions that the query does not find.
    virtual Hmi::Result SetValueProvider(IValueProvider* provider);
    // 2: parses query and binds its names to columns (may be null).
    virtual Hmi::Result ParseQuery(Hmi::TextVar const& query, IDataColumns* columns,
                                   Hmi::DynVar& columnIndexes);
    // 3: nameMap may be null.
    virtual Hmi::Result Parse(Hmi::TextVar const& query, Hmi::MappingVar const* nameMap);
    // 4: the names the query reads.
    virtual Hmi::Result GetVarNames(Hmi::DynVar& names);
    // 5: the select list evaluated on a value set.
    virtual Hmi::Result EvaluateSelect(Hmi::MappingVar const& values, Hmi::DynVar& result);
    // 6: Parse and EvaluateSelect in one call.
    virtual Hmi::Result ParseAndEvaluate(Hmi::TextVar const& query, Hmi::MappingVar const& values,
                                         Hmi::DynVar& result);
    // 7: parses "SELECT * WHERE " followed by condition.
    virtual Hmi::Result ParseWhere(Hmi::TextVar const& condition, Hmi::MappingVar const* nameMap);
    // 8: the WHERE verdict on a value set.
    virtual Hmi::Result EvaluateWhere(Hmi::MappingVar const& values);
    // 9: the rows that the provider delivers, filtered, projected and ordered.
    virtual Hmi::Result SelectFromProvider(Hmi::DynVar const& names, Hmi::Variable const* request,
                                           Hmi::DynVar& rows);
    // 10: the given tuples, filtered, projected and ordered.
    virtual Hmi::Result SelectFromTuples(Hmi::DynVar const& names, Hmi::DynVar const& tuples,
                                         Hmi::DynVar& rows);
    // 11: the WHERE verdict on a data row.
    virtual Hmi::Result EvaluateRow(IDataRow* row, std::uint32_t languageId);
    // EvaluateRow on a row whose cells can also be read typed: the compiled
    // condition reads cells, the tree (where it must answer) reads row. Both
    // stand for the same row, so the result is EvaluateRow's. Made for batch
    // readers, it leaves the use stamp to markUse, once per batch: reading
    // the clock would cost as much as the verdict.
    Hmi::Result EvaluateCells(CellSource const& cells, IDataRow* row, std::uint32_t languageId) {
        return evaluateCellsOf(cells, row, languageId);
    }
    // EvaluateCells for a source of a type the caller knows, whose cell
    // reads then inline into the compiled condition's run.
    template <class Source>
    Hmi::Result evaluateCellsOf(Source const& cells, IDataRow* row, std::uint32_t languageId) {
        // Only a prepared clause has a program; the first row prepares it.
        if (m_wherePlanReady && m_wherePlan != nullptr) {
            CompiledPredicate::Outcome const o = m_whereProgram.runCells(cells, languageId);
            if (o != CompiledPredicate::Outcome::Unknown) {
                return o == CompiledPredicate::Outcome::True ? QS_OK : QS_NO_MATCH;
            }
        }
        return EvaluateRow(row, languageId);
    }
    // evaluateCellsOf for the rows of a batch read: load(i) moves cells and
    // row to row i of [begin, end), verdict(i, result) takes its result.
    template <class Source, class Load, class Verdict>
    void evaluateRowsOf(Source const& cells, IDataRow* row, std::uint32_t languageId,
                        std::size_t begin, std::size_t end, Load&& load, Verdict&& verdict) {
        // Only a prepared clause has a program; the first row prepares it.
        for (; begin < end && !(m_wherePlanReady && m_wherePlan != nullptr); ++begin) {
            load(begin);
            verdict(begin, EvaluateRow(row, languageId));
        }
        using Outcome = CompiledPredicate::Outcome;
        m_whereProgram.runRows(cells, languageId, begin, end, load, [&](std::size_t i, Outcome o) {
            verdict(i, o == Outcome::Unknown ? EvaluateRow(row, languageId)
                       : o == Outcome::True  ? QS_OK
                                             : QS_NO_MATCH);
        });
    }
    void markUse() noexcept { touch(); }
    // 12: the ORDER BY verdict on two rows.
    virtual Hmi::Result CompareRows(IDataRow* a, IDataRow* b, std::uint32_t languageId,
                                    std::int32_t& result);
    // 13 to 17: the query and its clauses written back as text.
    virtual Hmi::Result GetQueryString(Hmi::TextVar& text, bool useAlias, bool showCastSource);
    virtual Hmi::Result GetSelectList(Hmi::DynVar& texts, bool useAlias);
    virtual Hmi::Result GetTableNames(Hmi::DynVar& names);
    virtual Hmi::Result GetWhereClause(Hmi::TextVar& text, bool useAlias, char const* openQuote,
                                       char const* closeQuote);
    virtual Hmi::Result GetOrderBy(Hmi::DynVar& texts, bool useAlias);
    // 18 to 22: expression views of the select list, WHERE, ORDER BY, GROUP BY and HAVING.
    virtual Hmi::Result GetSelectExpressions(IQueryExpressions** out);
    virtual Hmi::Result GetWhereExpression(IQueryExpression** out);
    virtual Hmi::Result GetOrderByExpressions(IQueryExpressions** out);
    virtual Hmi::Result GetGroupByExpressions(IQueryExpressions** out);
    virtual Hmi::Result GetHavingExpression(IQueryExpression** out);

    QuerySelect();
    explicit QuerySelect(IValueProvider* provider);
    QuerySelect(QuerySelect const&) = delete;
    QuerySelect& operator=(QuerySelect const&) = delete;

    // Distinct column indexes bound so far (UIntegerVar), in binding order.
    Hmi::DynVar const& usedColumns() const noexcept { return m_usedColumns; }
    // Seconds since 1970 of the construction or the last evaluation.
    std::int64_t lastUse() const noexcept { return m_lastUse.load(std::memory_order_relaxed); }
    std::string const& queryText() const noexcept { return m_queryText; }
    ConstantTable const& constants() const noexcept { return m_constants; }
    // The first statement when the query is usable, else null.
    squlp::SelectStatement const* statement() const noexcept;

    // Evaluates one node of this query's current tree into result (a null
    // node leaves result untouched). The node's plan is kept until the next
    // parse, so nodes from elsewhere must not be passed.
    Hmi::Result evaluateExpression(squlp::ExprNode const* node, EvalContext const& ctx,
                                   Hmi::AnyTypeVar& result);
    // The verdict of a condition: 0, 0x803C9066 or a failure.
    Hmi::Result evaluateCondition(squlp::ExprNode const* node, EvalContext const& ctx);

    // Sorts items stably by the ORDER BY, into the order that sorting them
    // with CompareRows gives, reading each row's key values once; rowOf gives
    // an item's row. False, with items untouched, when the keys need the
    // comparison itself (a key made from a function call) or on a failure.
    template <class Item, class RowOf>
    bool sortByOrder(std::vector<Item>& items, RowOf&& rowOf, std::uint32_t languageId);
    // The same as an order of indexes into rows.
    bool orderOfRows(IDataRow* const* rows, std::size_t count, std::uint32_t languageId,
                     std::vector<std::uint32_t>& order);

protected:
    // Writes "String: %1 \r\n Error: %2" with the query text (level 2).
    void traceError(char const* message) const noexcept;
    // Sets the last use to now; inline, as every evaluation starts with it.
    // Stores only when the second changed: a filter evaluated on many
    // threads at once would otherwise keep its cache line bouncing between
    // cores.
    void touch() noexcept {
        auto const now = static_cast<std::int64_t>(std::time(nullptr));
        if (m_lastUse.load(std::memory_order_relaxed) != now) {
            m_lastUse.store(now, std::memory_order_relaxed);
        }
    }
    PlanNode const* planFor(squlp::ExprNode const* node);
    ExpressionEvaluator const& evaluator() const noexcept { return m_evaluator; }
    squlp::SQLParsingData const& parseResult() const noexcept { return m_parse; }
    // Parse's work on the query text, taken over.
    Hmi::Result parseMapped(std::string text, Hmi::MappingVar const* nameMap);
    // Builds the WHERE clause's plan and program once per parse (may throw);
    // afterwards evaluations only read them, so they may run side by side.
    void prepareWhere();
    bool whereReady() const noexcept { return m_wherePlanReady; }
    PlanNode const* wherePlan() const noexcept { return m_wherePlan; }
    CompiledPredicate const& whereProgram() const noexcept { return m_whereProgram; }

private:
    class KeyEvaluator;   // evaluates unnamed ORDER BY keys
    class OrderedResults; // a result list kept in ORDER BY order

    Hmi::Result parseText(std::string text);
    // ParseQuery's work; it may throw when memory runs out.
    Hmi::Result bindQuery(Hmi::TextVar const& query, IDataColumns* columns,
                          Hmi::DynVar& columnIndexes);
    // Drops the parsed query, its plans and its used columns.
    void forgetQuery() noexcept;
    void releaseExpressions() noexcept;
    Hmi::Result bindTree(squlp::ExprNode* node, IDataColumns& columns);
    Hmi::Result bindName(squlp::ExprNode& node, IDataColumns& columns);
    void addUsedColumn(std::uint32_t index);
    void collectNames(squlp::ExprNode const* node, Hmi::DynVar& names) const;
    void applyNameMap(squlp::ExprNode* node, Hmi::MappingVar const& nameMap);
    squlp::SelectStatement* mutableStatement() noexcept;
    // The ORDER BY items of the statement, or QS_CLAUSE_ABSENT without an
    // ORDER BY; QS_NOT_PARSED without a statement or with no item.
    Hmi::Result orderItems(squlp::ExprList const*& items) const noexcept;
    Hmi::Result evaluateWhereIn(EvalContext const& ctx);

    Hmi::CHmiQIPtr<IValueProvider> m_provider;
    ConstantTable const& m_constants; // shared by all queries
    std::string m_queryText;
    squlp::SQLParsingData m_parse;
    Hmi::CHmiQIPtr<IQueryExpressions> m_selectExpressions;
    Hmi::CHmiQIPtr<IQueryExpression> m_whereExpression;
    Hmi::CHmiQIPtr<IQueryExpressions> m_orderByExpressions;
    Hmi::CHmiQIPtr<IQueryExpressions> m_groupByExpressions;
    Hmi::CHmiQIPtr<IQueryExpression> m_havingExpression;
    Hmi::DynVar m_usedColumns;
    // Renewed by evaluations that may run side by side (a cached filter).
    std::atomic<std::int64_t> m_lastUse{0};
    ExpressionPlan m_plan;
    ExpressionEvaluator m_evaluator;
    // The WHERE clause's plan, looked up once per parse, and its program.
    PlanNode const* m_wherePlan = nullptr;
    CompiledPredicate m_whereProgram;
    bool m_wherePlanReady = false;
};

template <class Item, class RowOf>
bool QuerySelect::sortByOrder(std::vector<Item>& items, RowOf&& rowOf, std::uint32_t languageId) {
    try {
        std::vector<IDataRow*> rows;
        rows.reserve(items.size());
        for (Item const& item : items) {
            rows.push_back(rowOf(item));
        }
        std::vector<std::uint32_t> order;
        if (!orderOfRows(rows.data(), rows.size(), languageId, order)) {
            return false;
        }
        std::vector<Item> sorted;
        sorted.reserve(items.size()); // the last allocation: the moves below cannot fail
        for (std::uint32_t const i : order) {
            sorted.push_back(std::move(items[i]));
        }
        items.swap(sorted);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace Hmi::QF
