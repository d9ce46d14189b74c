// How qf runs one SELECT statement. The plug-in's processor delivers rows; it
// never computes expression items, DISTINCT, GROUP BY, HAVING or aggregates.
// A QueryPlan reads the statement through the plug-in's own parser (the
// expression views of an IQuerySelect) and splits it into what the processor
// is asked for (the columns the statement reads, its WHERE and the ORDER BY
// keys that name columns) and what qf computes on each delivered row or group.
// Every computed value is still evaluated by the plug-in: each expression
// becomes a one-item statement of its own, evaluated on a value set by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/component.h"
#include "host/values.h"
#include "interfaces/data_columns.h"
#include "interfaces/query_select.h"

namespace qf {

// Makes a fresh QuerySelectComponent view (null when the plug-in gives none).
using SelectMaker = std::function<Hmi::CHmiQIPtr<Hmi::QF::IQuerySelect>()>;

// Where a value of a row or of a group comes from.
struct ValueRef {
    enum class Kind {
        Column,     // the row's value at a header column
        Expression, // a row expression (QueryPlan::rowExpressions)
        Item,       // an output item's value (order keys)
        Group,      // a group value (grouped plans)
        Aggregate   // an aggregate's result (grouped plans)
    };
    Kind kind = Kind::Column;
    std::size_t index = 0;
};

struct Aggregate {
    enum class Kind { Count, CountDistinct, Sum, Avg, Min, Max };
    Kind kind = Kind::Count;
    std::uint32_t column = 0; // its argument, a header column
    std::string text;         // as rendered, e.g. "COUNT(id)"
};

struct OrderKey {
    ValueRef value;
    bool descending = false;
};

// A written name of the statement that reads a header column.
struct NameBinding {
    std::string name;
    std::uint32_t column = 0;
};

struct QueryPlan {
    // False: the statement asks nothing of qf (plain columns only), so the
    // processor runs the text as written and its rows are shown as they are.
    bool computed = false;
    bool grouped = false;
    std::string processorQuery;
    std::vector<std::string> columnNames; // one per output item
    std::vector<ValueRef> items;          // plain: Column or Expression; grouped: anything
    // Plain and grouped: evaluated on every delivered row, by written name.
    std::vector<NameBinding> rowNames;
    std::vector<std::string> rowExpressions;
    // Grouped: the group values of a row, its aggregates' inputs, and the
    // per-group statements (items and HAVING over group values by name).
    std::vector<ValueRef> groupKeys; // Column or Expression
    std::vector<Aggregate> aggregates;
    std::vector<std::string> groupNames;       // name of each group value in a group's value set
    std::vector<std::string> aggregateNames;   // name of each aggregate's result there
    std::vector<std::string> groupExpressions; // item texts evaluated per group
    std::string having;                        // condition evaluated per group; empty: none
    std::vector<std::string> itemAliases;      // HAVING may name an item by its alias
    std::vector<OrderKey> order;
    // Notes for people (standard error), e.g. an unbound quoted name.
    std::vector<std::string> notes;
};

// Reads text against header. Returns 0 with the plan, or a failure code with
// the reason in error. A statement that does not parse, or names a column the
// table lacks where the processor would say so, gives a plan that is not
// computed: the processor then reports the fault as for any statement.
Hmi::Result buildQueryPlan(SelectMaker const& makeSelect, std::string const& text,
                           Hmi::QF::IDataColumns* header, QueryPlan& plan, std::string& error);

// A header column's name as a double-quoted identifier ("a""b" for a"b).
std::string quotedName(std::string const& name);

} // namespace qf
