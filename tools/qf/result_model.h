// The result model: what a statement shows, kept current from the
// processor's deliveries. It holds the output columns, the current rows in
// result order, and for every delivery the rows that entered (ADD), changed
// (MODIFY) or left (REMOVE). A plain statement's rows are the delivered rows
// with their items computed; a grouped statement's rows are its groups,
// maintained incrementally: each row key's contribution (its group values
// and aggregate inputs) is kept, so a delivery costs work in proportion to
// the rows it carries, not to the table. select, watch, the shell and a
// server all read results through this model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/values.h"
#include "interfaces/data_set.h"
#include "query_plan.h"
#include "result_sink.h"

namespace qf {

using Values = std::vector<Hmi::AnyTypeVar>;

struct ResultRow {
    Hmi::QF::RowChangeReason reason = Hmi::QF::RowChangeReason::Add;
    Hmi::AnyTypeVar key; // plain results: the row key
    Values group;        // grouped results: the group values, in GROUP BY order
    Values values;       // one per column
};

class ResultModel {
public:
    ResultModel();
    ~ResultModel();
    ResultModel(ResultModel&&) noexcept;
    ResultModel& operator=(ResultModel&&) noexcept;

    // Prepares the evaluators of plan. A plan that computes nothing shows the
    // processor's selected columns, given here.
    Hmi::Result open(QueryPlan plan, Columns const& processorColumns, SelectMaker const& makeSelect,
                     std::string& error);

    bool grouped() const;
    std::vector<std::string> const& columns() const;

    // Applies one delivery (an answer replaces the whole result) and gives
    // its changes in result order.
    std::vector<ResultRow> apply(Hmi::QF::IDataSet* rows, bool answer);
    // The current rows in result order, as ADDs.
    std::vector<ResultRow> rows(std::size_t limit = std::numeric_limits<std::size_t>::max()) const;
    std::size_t size() const;
    // Where a row of the last delivery (not a REMOVE) now stands in result
    // order; nullopt when the result does not hold it. Walks the rows before
    // it.
    std::optional<std::size_t> position(ResultRow const& row) const;
    // Notes on evaluations that failed since the last call, once per
    // expression.
    std::vector<std::string> takeNotes();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace qf
