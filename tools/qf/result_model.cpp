// The result model's bookkeeping. Plain results keep, per row key, the
// computed values and the order values of the row; grouped results keep, per
// row key, its contribution (group values, aggregate inputs) and, per group,
// running aggregates: counts and sums that a removal subtracts again, and the
// values themselves where MIN, MAX and COUNT(DISTINCT ...) need them. Only
// the groups that a delivery touched are evaluated again.
#include "result_model.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "interfaces/ids.h"

namespace qf {
namespace {

using Reason = Hmi::QF::RowChangeReason;

// Evaluator::value turns this failure code into a plain NULL; other failure codes also give NULL
// there but are remembered for a note.
constexpr Hmi::Result kNullArithmetic = 0x802C906Au;

// A null pointer becomes an empty value, which stands for NULL throughout the model. A variable
// that already is an AnyTypeVar is returned as it is, so that values are not wrapped twice.
Hmi::AnyTypeVar copyOf(Hmi::Variable const* v) {
    if (v == nullptr)
        return {};
    if (auto const* any = v->as<Hmi::AnyTypeVar>())
        return *any;
    return Hmi::AnyTypeVar(*v);
}

// Two empty values count as equal here, unlike in an SQL comparison: NULL keys must find each
// other in the maps. The test for empty comes first because an empty value must not be
// dereferenced.
bool sameValue(Hmi::AnyTypeVar const& a, Hmi::AnyTypeVar const& b) {
    if (a.isEmpty() || b.isEmpty())
        return a.isEmpty() == b.isEmpty();
    return *a == *b;
}

// The sizes are compared first because std::equal gets no end for b and would read past a shorter
// one.
bool sameValues(Values const& a, Values const& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameValue);
}

// A total order for keys of maps: no value first, then the host's order.
int totalCompare(Hmi::AnyTypeVar const& a, Hmi::AnyTypeVar const& b) {
    if (a.isEmpty() || b.isEmpty())
        return a.isEmpty() == b.isEmpty() ? 0 : (a.isEmpty() ? -1 : 1);
    return a->compare(*b);
}

// Orders the values held by an Accumulator, so that its first entry is the minimum and its last
// the maximum.
struct ValueLess {
    bool operator()(Hmi::AnyTypeVar const& a, Hmi::AnyTypeVar const& b) const {
        return totalCompare(a, b) < 0;
    }
};

// Compares position by position, and a list that is the start of a longer one comes first: {1}
// before {1, 2} before {1, 3}. An empty list is a valid key, that of the one group of a statement
// without GROUP BY.
struct ValuesLess {
    bool operator()(Values const& a, Values const& b) const {
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
            if (int c = totalCompare(a[i], b[i]); c != 0)
                return c < 0;
        return a.size() < b.size();
    }
};

// Must agree with KeyEqual: since empty values are equal to each other, they all need the same
// hash, here 0.
struct KeyHash {
    std::size_t operator()(Hmi::AnyTypeVar const& k) const { return k.isEmpty() ? 0 : k->hash(); }
};
struct KeyEqual {
    bool operator()(Hmi::AnyTypeVar const& a, Hmi::AnyTypeVar const& b) const {
        return sameValue(a, b);
    }
};

// The plug-in's row order: a NULL key sorts first ascending and last
// descending, and two NULL keys end the comparison as equal.
int orderCompare(Values const& a, Values const& b, std::vector<OrderKey> const& keys) {
    // Positions missing from either list are not compared. A result of 0 is a tie, which the
    // callers break by arrival or by group key.
    for (std::size_t i = 0; i < keys.size() && i < a.size() && i < b.size(); ++i) {
        int const direction = keys[i].descending ? -1 : 1;
        if (a[i].isEmpty() && b[i].isEmpty())
            return 0;
        // With a descending key, NULL against 5 gives 1, so the NULL goes after the 5; ascending
        // it gives -1 and goes before.
        if (a[i].isEmpty() || b[i].isEmpty())
            return a[i].isEmpty() ? -direction : direction;
        if (*a[i] > *b[i])
            return direction;
        if (*a[i] < *b[i])
            return -direction;
    }
    return 0;
}

// One expression of the plan as a one-item statement of the plug-in (or a
// condition, for HAVING), evaluated on a value set by name.
class Evaluator {
public:
    // Must succeed before value() or holds() is called, as both use m_select without a test. A
    // condition is parsed as the bare WHERE text, anything else as the item of a SELECT. A maker
    // that gives no view and a text that does not parse both return a failure.
    Hmi::Result open(SelectMaker const& make, std::string text, bool condition) {
        m_text = std::move(text);
        m_select = make();
        if (m_select == nullptr)
            return Hmi::RESULT_FAIL;
        return condition ? m_select->ParseWhere(Hmi::TextVar(m_text), nullptr)
                         : m_select->Parse(Hmi::TextVar("SELECT " + m_text), nullptr);
    }
    // The item's value; no value when the evaluation fails.
    Hmi::AnyTypeVar value(Hmi::MappingVar const& values) {
        Hmi::Result const r = m_select->EvaluateSelect(values, m_result);
        if (Hmi::failed(r)) {
            // Arithmetic on NULL fails in the plug-in; in SQL it is NULL.
            if (r != kNullArithmetic)
                m_failure = m_failure != 0 ? m_failure : r;
            return {};
        }
        return copyOf(m_result.getArrayLength() > 0 ? m_result.getAt(0) : nullptr);
    }
    // Code 0 alone means the condition holds; any other code, failure or not, hides the group. One
    // failure code is taken as an ordinary no and leaves no note.
    bool holds(Hmi::MappingVar const& values) {
        Hmi::Result const r = m_select->EvaluateWhere(values);
        if (Hmi::failed(r) && r != 0x803C9066u)
            m_failure = m_failure != 0 ? m_failure : r;
        return r == 0;
    }
    // The first failure not yet reported, as a note; empty when none.
    std::string takeNote() {
        // An evaluator gives at most one note in its lifetime, however many rows fail, so that a
        // long watch does not repeat it with each delivery.
        if (m_failure == 0 || m_reported)
            return {};
        m_reported = true;
        char code[16];
        std::snprintf(code, sizeof code, "0x%08x", m_failure);
        return "evaluating " + m_text + " failed (" + code + ") for some rows; shown as NULL";
    }

private:
    Hmi::CHmiQIPtr<Hmi::QF::IQuerySelect> m_select;
    std::string m_text;
    Hmi::DynVar m_result;
    Hmi::Result m_failure = 0;
    bool m_reported = false;
};

// A running aggregate over the non-NULL inputs of one group.
class Accumulator {
public:
    explicit Accumulator(Aggregate::Kind kind) : m_kind(kind) {}

    // A sign of +1 counts an input in and -1 takes it out again. A removal must pass the same
    // value that was added, or the counts and sums no longer match the rows in the group.
    void add(Hmi::AnyTypeVar const& v, int sign) {
        if (v.isEmpty())
            return; // NULL takes no part in any aggregate
        using K = Aggregate::Kind;
        // SUM and AVG work from running totals and never fill m_values.
        if (m_kind == K::Sum || m_kind == K::Avg)
            return addNumber(*v, sign);
        m_count += sign;
        if (m_kind == K::Count)
            return;
        // Keeps how often each value occurs, so that a removal can reveal the next one. For 5, 5,
        // 7 the map is {5: 2, 7: 1}; taking out one 5 leaves the minimum at 5, taking out the
        // other makes it 7.
        auto it = m_values.try_emplace(v, 0).first;
        it->second += sign;
        // An entry at zero has to go: the size of the map is the distinct count, and its two ends
        // are read as MIN and MAX.
        if (it->second == 0)
            m_values.erase(it);
    }

    // Reads the running state without changing it. With no inputs the counts give 0 and the other
    // kinds give NULL.
    Hmi::AnyTypeVar result() const {
        using K = Aggregate::Kind;
        switch (m_kind) {
        case K::Count:
            return Hmi::AnyTypeVar(Hmi::LongVar(m_count));
        case K::CountDistinct:
            return Hmi::AnyTypeVar(Hmi::LongVar(static_cast<std::int64_t>(m_values.size())));
        case K::Min:
            return m_values.empty() ? Hmi::AnyTypeVar() : m_values.begin()->first;
        case K::Max:
            return m_values.empty() ? Hmi::AnyTypeVar() : m_values.rbegin()->first;
        case K::Sum:
            return sum();
        case K::Avg:
            // One input that is not a number makes the average NULL until that input is withdrawn.
            if (m_count == 0 || m_others != 0)
                return {};
            // Integers and reals are summed apart and joined here: 1, 2 and 4.5 give (4.5 + 3) / 3
            // = 2.5. The result is a float even when all inputs are integers.
            return Hmi::AnyTypeVar(Hmi::FloatVar((m_realSum + double(m_intSum)) / double(m_count)));
        }
        return {};
    }

private:
    // Puts an input into one of three classes: integer, real or neither. Each class has its own
    // counter, so a withdrawal also undoes the input's effect on the type of the result. An input
    // that is neither is left out of m_count.
    void addNumber(Hmi::Variable const& v, int sign) {
        if (auto integer = integerOf(v)) {
            m_intSum += sign * integer->first;
            m_unsigned += integer->second ? sign : 0;
        } else if (auto real = realOf(v)) {
            m_realSum += sign * *real;
            m_reals += sign;
        } else {
            m_others += sign; // not a number: the result is NULL
            return;
        }
        m_count += sign;
        if (m_reals == 0)
            m_realSum = 0; // no rounding left over once the last real is gone
    }

    // An integer kind's value, and whether the kind is unsigned.
    static std::optional<std::pair<__int128, bool>> integerOf(Hmi::Variable const& v) {
        if (auto const* l = v.as<Hmi::LongVar>())
            return std::pair<__int128, bool>(l->value(), false);
        if (auto const* u = v.as<Hmi::ULongVar>())
            return std::pair<__int128, bool>(u->value(), true);
        if (auto const* i = v.as<Hmi::UIntegerVar>())
            return std::pair<__int128, bool>(i->value(), true);
        // A bit adds 1 when set and 0 when not, so SUM over bits counts the set ones.
        if (auto const* b = v.as<Hmi::BitVar>())
            return std::pair<__int128, bool>(b->value() ? 1 : 0, false);
        return std::nullopt;
    }
    static std::optional<double> realOf(Hmi::Variable const& v) {
        if (auto const* f = v.as<Hmi::FloatVar>())
            return f->value();
        if (auto const* r = v.as<Hmi::RealVar>())
            return double(r->value());
        return std::nullopt;
    }

    // Picks the result type from the inputs present now: any real gives a float, otherwise an
    // integer type that can hold the sum. Signed inputs adding up to 9223372036854775808, one past
    // the signed range, give a float; with an unsigned input among them the same sum stays an
    // exact unsigned integer.
    Hmi::AnyTypeVar sum() const {
        if (m_count == 0 || m_others != 0)
            return {};
        if (m_reals != 0)
            return Hmi::AnyTypeVar(Hmi::FloatVar(m_realSum + double(m_intSum)));
        // A negative sum fails this test even with unsigned inputs: unsigned 5 and signed -7 give
        // -2, which is returned as a signed integer below.
        if (m_unsigned != 0 && m_intSum >= 0 && m_intSum <= UINT64_MAX)
            return Hmi::AnyTypeVar(Hmi::ULongVar(static_cast<std::uint64_t>(m_intSum)));
        if (m_intSum >= INT64_MIN && m_intSum <= INT64_MAX)
            return Hmi::AnyTypeVar(Hmi::LongVar(static_cast<std::int64_t>(m_intSum)));
        return Hmi::AnyTypeVar(Hmi::FloatVar(double(m_intSum))); // past 64 bits
    }

    Aggregate::Kind m_kind;
    std::int64_t m_count = 0; // inputs counted (numbers only for SUM and AVG)
    // Wider than any input, so a sum that leaves the 64-bit range stays exact and comes back into
    // it when rows are withdrawn.
    __int128 m_intSum = 0;
    double m_realSum = 0;
    // How many inputs of each class are in the group now, not whether one was ever seen.
    std::int64_t m_reals = 0, m_unsigned = 0, m_others = 0;
    // Each value with its number of occurrences, kept for COUNT(DISTINCT), MIN and MAX.
    std::map<Hmi::AnyTypeVar, std::int64_t, ValueLess> m_values;
};

// A plain row as last delivered. State::entries owns it and plainOrder points to it, so its order
// values may change only while it is out of plainOrder.
struct PlainEntry {
    Hmi::AnyTypeVar key;
    Values values;
    Values order;
    std::uint64_t seq = 0; // arrival: equal rows keep it
};

// A group lives in State::groups as long as rows contribute to it, even while HAVING hides it,
// because its accumulators must go on counting.
struct Group {
    Values key;
    std::size_t rows = 0;
    std::vector<Accumulator> accumulators;
    // Whether the group belongs to the result; outside of a delivery this matches its presence in
    // groupOrder.
    bool visible = false;
    Values values;
    Values order;
    // While a delivery is applied: the group's state before it.
    bool touched = false;
    bool wasVisible = false;
    Values oldValues, oldOrder;
};

// What one row put into its group. It is kept because a later change or removal must subtract
// exactly these values, and the delivered row no longer carries them.
struct Contribution {
    Values group;
    Values inputs;
};

} // namespace

struct ResultModel::State {
    QueryPlan plan;
    // Same order as the plan's rowExpressions and groupExpressions, so the index of a ValueRef
    // serves for both.
    std::vector<Evaluator> rowEvaluators, groupEvaluators;
    Evaluator having;
    bool hasHaving = false;
    bool ownOrder = false; // order keys the processor could not apply

    // Reads the plan through the State on each comparison, so plan.order must stay as it is while
    // the set has elements. Arrival numbers differ between entries, so rows with equal order
    // values are not taken for duplicates and dropped from the set.
    struct PlainLess {
        State const* s;
        bool operator()(PlainEntry const* a, PlainEntry const* b) const {
            int const c = orderCompare(a->order, b->order, s->plan.order);
            return c != 0 ? c < 0 : a->seq < b->seq;
        }
    };
    // Ties go by the group key, which is unique in groups, so the set keeps all groups with equal
    // order values.
    struct GroupLess {
        State const* s;
        bool operator()(Group const* a, Group const* b) const {
            int const c = orderCompare(a->order, b->order, s->plan.order);
            return c != 0 ? c < 0 : ValuesLess()(a->key, b->key);
        }
    };

    std::unordered_map<Hmi::AnyTypeVar, std::unique_ptr<PlainEntry>, KeyHash, KeyEqual> entries;
    // The comparator holds the address of this State, which therefore must not move.
    std::set<PlainEntry const*, PlainLess> plainOrder{PlainLess{this}};
    std::uint64_t seq = 0;

    std::unordered_map<Hmi::AnyTypeVar, Contribution, KeyHash, KeyEqual> contributions;
    // Nodes of a std::map keep their address when others come and go; groupOrder and touched rely
    // on that for their pointers.
    std::map<Values, Group, ValuesLess> groups;
    std::set<Group const*, GroupLess> groupOrder{GroupLess{this}};
    // Groups changed by the delivery being applied, each listed once; empty between deliveries.
    std::vector<Group*> touched;

    // A change with the order values it sorts by.
    struct Change {
        Values order;
        // The group key, used to break ties; empty for plain rows, whose ties keep the order of
        // arrival.
        Values key;
        ResultRow row;
    };

    Hmi::MappingVar rowValueSet(Hmi::QF::IDataRow* row) const;
    Hmi::AnyTypeVar rowValue(ValueRef ref, Hmi::QF::IDataRow* row, Hmi::MappingVar const& set,
                             Values const& items);
    void clear();
    std::vector<ResultRow> applyPlain(std::vector<RowView> const& rows, bool answer);
    void computeRow(Hmi::QF::IDataRow* row, PlainEntry& entry);
    std::vector<ResultRow> applyGrouped(std::vector<RowView> const& rows, bool answer);
    Group& groupOf(Values const& key);
    void touch(Group& g);
    void contribute(Hmi::AnyTypeVar const& key, Hmi::QF::IDataRow* row);
    void withdraw(Hmi::AnyTypeVar const& key);
    Hmi::MappingVar groupValueSet(Group const& g) const;
    void computeGroup(Group& g);
    std::vector<Change> finishGroups();
    void sortChanges(std::vector<Change>& changes) const;
    std::vector<ResultRow> currentRows(std::size_t limit) const;
};

// Names the row's columns as the statement writes them, for the expressions to read. Without row
// expressions nothing reads the set, so it stays empty.
Hmi::MappingVar ResultModel::State::rowValueSet(Hmi::QF::IDataRow* row) const {
    Hmi::MappingVar set;
    if (plan.rowExpressions.empty())
        return set;
    for (auto const& b : plan.rowNames)
        set.setAt(Hmi::TextVar(b.name), row->GetColumnValue(b.column));
    return set;
}

// The items are those computed so far. A reference to an item not yet there gives NULL, so order
// keys have to be read after all the items.
Hmi::AnyTypeVar ResultModel::State::rowValue(ValueRef ref, Hmi::QF::IDataRow* row,
                                             Hmi::MappingVar const& set, Values const& items) {
    switch (ref.kind) {
    case ValueRef::Kind::Column:
        return copyOf(row->GetColumnValue(static_cast<std::uint32_t>(ref.index)));
    case ValueRef::Kind::Expression:
        return rowEvaluators[ref.index].value(set);
    case ValueRef::Kind::Item:
        return ref.index < items.size() ? items[ref.index] : Hmi::AnyTypeVar();
    default:
        return {};
    }
}

// Empties the result before an answer fills it anew. The ordered sets go first, since they point
// into the containers cleared after them.
void ResultModel::State::clear() {
    plainOrder.clear();
    entries.clear();
    groupOrder.clear();
    groups.clear();
    contributions.clear();
    touched.clear();
    // Without GROUP BY the result has one row even over an empty table, with a COUNT of 0 and a
    // SUM of NULL.
    if (plan.grouped && plan.groupKeys.empty())
        computeGroup(groupOf({})); // one group, present even without rows
    // That group was not touched, so finishGroups would not put it in the order; it is inserted
    // here unless HAVING hides it.
    if (plan.grouped && plan.groupKeys.empty() && groups.begin()->second.visible)
        groupOrder.insert(&groups.begin()->second);
}

// Overwrites the entry's order values, so the caller must have taken the entry out of plainOrder.
void ResultModel::State::computeRow(Hmi::QF::IDataRow* row, PlainEntry& entry) {
    Hmi::MappingVar const set = rowValueSet(row);
    entry.values.clear();
    for (auto const& ref : plan.items)
        entry.values.push_back(rowValue(ref, row, set, entry.values));
    entry.order.clear();
    for (auto const& key : plan.order)
        entry.order.push_back(rowValue(key.value, row, set, entry.values));
}

// An answer replaces the whole result and is returned as its rows in order, each as an Add. An
// update is returned as the changes it makes to the rows shown.
std::vector<ResultRow> ResultModel::State::applyPlain(std::vector<RowView> const& rows,
                                                      bool answer) {
    if (answer)
        clear();
    std::vector<Change> changes;
    for (auto const& view : rows) {
        Hmi::AnyTypeVar key = copyOf(view.row->GetKey());
        auto it = entries.find(key);
        if (view.reason == Reason::Remove) {
            // A removal of a row that is not held changes nothing and is not reported.
            if (it == entries.end())
                continue;
            PlainEntry& e = *it->second;
            // The change takes the values last shown, and must be built before the entry is
            // destroyed. The pointer leaves plainOrder while the entry still exists, because the
            // set compares through it.
            changes.push_back({e.order, {}, {Reason::Remove, e.key, {}, e.values}});
            plainOrder.erase(&e);
            entries.erase(it);
            continue;
        }
        // An unknown key is an Add whatever reason the processor gave.
        if (it == entries.end()) {
            auto entry = std::make_unique<PlainEntry>();
            entry->key = key;
            entry->seq = ++seq;
            computeRow(view.row, *entry);
            changes.push_back({entry->order, {}, {Reason::Add, key, {}, entry->values}});
            // Moving the unique_ptr into the map afterwards leaves the entry at the same address,
            // so the pointer in the set stays valid.
            plainOrder.insert(entry.get());
            entries.emplace(std::move(key), std::move(entry));
            continue;
        }
        PlainEntry& e = *it->second;
        // The set finds an entry by its order values, so it has to be taken out before computeRow
        // replaces them. Its arrival number stays, and so does its place among equal rows.
        plainOrder.erase(&e);
        Values const before = e.values;
        computeRow(view.row, e);
        plainOrder.insert(&e);
        // The processor reports any change of a column the statement reads;
        // only a change of what is shown is a MODIFY.
        if (!sameValues(before, e.values))
            changes.push_back({e.order, {}, {Reason::Modify, e.key, {}, e.values}});
    }
    if (answer)
        return currentRows(std::numeric_limits<std::size_t>::max());
    // When all order keys are columns, the order in which the processor delivered the changes is
    // kept.
    if (ownOrder)
        sortChanges(changes);
    std::vector<ResultRow> out;
    for (auto& c : changes)
        out.push_back(std::move(c.row));
    return out;
}

// A new group starts out not visible, so its first appearance is reported as an Add.
Group& ResultModel::State::groupOf(Values const& key) {
    auto it = groups.find(key);
    if (it != groups.end())
        return it->second;
    Group& g = groups[key];
    g.key = key;
    // One accumulator for each aggregate of the plan, in the same order, so input i of a row
    // belongs to accumulator i.
    for (auto const& a : plan.aggregates)
        g.accumulators.emplace_back(a.kind);
    return g;
}

// Has to be called before a group's rows or accumulators change. The first call in a delivery
// saves what was shown and takes the group out of groupOrder; further calls do nothing, so a group
// hit by many rows is evaluated once.
void ResultModel::State::touch(Group& g) {
    if (g.touched)
        return;
    g.touched = true;
    g.wasVisible = g.visible;
    g.oldValues = g.values;
    g.oldOrder = g.order;
    if (g.visible)
        groupOrder.erase(&g);
    touched.push_back(&g);
}

// Adds a row to its group and remembers what it added. The key must have no contribution at this
// point, since an old one would be overwritten without being subtracted; applyGrouped calls
// withdraw first.
void ResultModel::State::contribute(Hmi::AnyTypeVar const& key, Hmi::QF::IDataRow* row) {
    Hmi::MappingVar const set = rowValueSet(row);
    Contribution c;
    for (auto const& ref : plan.groupKeys)
        c.group.push_back(rowValue(ref, row, set, c.group));
    for (auto const& a : plan.aggregates)
        c.inputs.push_back(copyOf(row->GetColumnValue(a.column)));
    Group& g = groupOf(c.group);
    touch(g);
    ++g.rows;
    for (std::size_t i = 0; i < c.inputs.size(); ++i)
        g.accumulators[i].add(c.inputs[i], +1);
    contributions[key] = std::move(c);
}

// Takes back what the row added, from the stored contribution and not from the delivered row. A
// group left without rows stays in the map until finishGroups, which still has to report its
// removal.
void ResultModel::State::withdraw(Hmi::AnyTypeVar const& key) {
    auto it = contributions.find(key);
    if (it == contributions.end())
        return;
    Group& g = groupOf(it->second.group);
    touch(g);
    --g.rows;
    for (std::size_t i = 0; i < it->second.inputs.size(); ++i)
        g.accumulators[i].add(it->second.inputs[i], -1);
    contributions.erase(it);
}

// Gives the plug-in a group's keys and aggregate results by name, for the item expressions and
// HAVING.
Hmi::MappingVar ResultModel::State::groupValueSet(Group const& g) const {
    Hmi::MappingVar set;
    for (std::size_t i = 0; i < plan.groupKeys.size(); ++i) {
        set.setAt(Hmi::TextVar(plan.groupNames[i]), g.key[i].get());
        // A grouped column is read by each of its written names as well.
        if (plan.groupKeys[i].kind == ValueRef::Kind::Column)
            for (auto const& b : plan.rowNames)
                if (b.column == plan.groupKeys[i].index)
                    set.setAt(Hmi::TextVar(b.name), g.key[i].get());
    }
    for (std::size_t a = 0; a < g.accumulators.size(); ++a) {
        Hmi::AnyTypeVar const r = g.accumulators[a].result();
        set.setAt(Hmi::TextVar(plan.aggregateNames[a]), r.get());
    }
    return set;
}

// Works out the shown values, visibility and order values from the group's current state. The
// group must be out of groupOrder, as its order values are replaced.
void ResultModel::State::computeGroup(Group& g) {
    // A group with no rows is gone, except for the single one of a statement without GROUP BY.
    g.visible = g.rows > 0 || plan.groupKeys.empty();
    g.values.clear();
    g.order.clear();
    if (!g.visible)
        return;
    // The value set is needed only where the plug-in evaluates.
    Hmi::MappingVar set =
        hasHaving || !groupEvaluators.empty() ? groupValueSet(g) : Hmi::MappingVar();
    for (auto const& ref : plan.items) {
        switch (ref.kind) {
        case ValueRef::Kind::Group:
            g.values.push_back(g.key[ref.index]);
            break;
        case ValueRef::Kind::Aggregate:
            g.values.push_back(g.accumulators[ref.index].result());
            break;
        default:
            g.values.push_back(groupEvaluators[ref.index].value(set));
        }
    }
    if (hasHaving) {
        // HAVING sees the items by their aliases too.
        for (std::size_t i = 0; i < plan.itemAliases.size() && i < g.values.size(); ++i)
            if (!plan.itemAliases[i].empty())
                set.setAt(Hmi::TextVar(plan.itemAliases[i]), g.values[i].get());
        // A hidden group keeps its rows and accumulators, so a later delivery can make it visible
        // again.
        if (!having.holds(set)) {
            g.visible = false;
            g.values.clear();
            return;
        }
    }
    // A key that is not a group value reads the output item at its index.
    for (auto const& key : plan.order)
        g.order.push_back(key.value.kind == ValueRef::Kind::Group ? g.key[key.value.index]
                                                                  : g.values[key.value.index]);
}

// Evaluates each touched group once and compares it with what was shown before the delivery. With
// HAVING COUNT(id) > 1, going from one row to two is an Add and going back is a Remove, though the
// group exists throughout.
std::vector<ResultModel::State::Change> ResultModel::State::finishGroups() {
    std::vector<Change> changes;
    for (Group* g : touched) {
        computeGroup(*g);
        g->touched = false;
        if (g->visible)
            groupOrder.insert(g);
        if (g->wasVisible && g->visible && !sameValues(g->oldValues, g->values))
            changes.push_back({g->order, g->key, {Reason::Modify, {}, g->key, g->values}});
        else if (g->wasVisible && !g->visible)
            changes.push_back({g->oldOrder, g->key, {Reason::Remove, {}, g->key, g->oldValues}});
        else if (!g->wasVisible && g->visible)
            changes.push_back({g->order, g->key, {Reason::Add, {}, g->key, g->values}});
    }
    // Emptied groups are erased after the changes have been built from them. They are not visible,
    // so groupOrder holds no pointer to them.
    for (Group* g : touched)
        if (g->rows == 0 && !plan.groupKeys.empty()) {
            Values const key = g->key; // the map's own key goes with the node
            groups.erase(key);
        }
    touched.clear();
    return changes;
}

// A row that moves to another group touches both: withdraw takes it from the old one and
// contribute adds it to the new. For a key not seen before, withdraw does nothing.
std::vector<ResultRow> ResultModel::State::applyGrouped(std::vector<RowView> const& rows,
                                                        bool answer) {
    if (answer)
        clear();
    for (auto const& view : rows) {
        Hmi::AnyTypeVar const key = copyOf(view.row->GetKey());
        withdraw(key); // a MODIFY carries only the new row: the old contribution is kept
        if (view.reason != Reason::Remove)
            contribute(key, view.row);
    }
    // Needed for an answer too, although its changes are not used then: this puts the groups into
    // groupOrder, from which currentRows reads.
    auto changes = finishGroups();
    if (answer)
        return currentRows(std::numeric_limits<std::size_t>::max());
    sortChanges(changes);
    std::vector<ResultRow> out;
    for (auto& c : changes)
        out.push_back(std::move(c.row));
    return out;
}

// Removed rows sort by the order values they had, the others by their new ones. The stable sort
// keeps plain rows with equal order values as delivered.
void ResultModel::State::sortChanges(std::vector<Change>& changes) const {
    std::stable_sort(changes.begin(), changes.end(), [&](Change const& a, Change const& b) {
        int const c = orderCompare(a.order, b.order, plan.order);
        return c != 0 ? c < 0 : ValuesLess()(a.key, b.key);
    });
}

std::vector<ResultRow> ResultModel::State::currentRows(std::size_t limit) const {
    std::vector<ResultRow> out;
    if (plan.grouped) {
        for (auto const* g : groupOrder) {
            if (out.size() >= limit)
                break;
            out.push_back({Reason::Add, {}, g->key, g->values});
        }
        return out;
    }
    for (auto const* e : plainOrder) {
        if (out.size() >= limit)
            break;
        out.push_back({Reason::Add, e->key, {}, e->values});
    }
    return out;
}

ResultModel::ResultModel() : m_state(std::make_unique<State>()) {}
ResultModel::~ResultModel() = default;
// Moving passes on the pointer to the State, which itself stays in place, so the comparators
// inside it remain valid.
ResultModel::ResultModel(ResultModel&&) noexcept = default;
ResultModel& ResultModel::operator=(ResultModel&&) noexcept = default;

Hmi::Result ResultModel::open(QueryPlan plan, Columns const& processorColumns,
                              SelectMaker const& makeSelect, std::string& error) {
    // Starting from a new State drops all rows and evaluators of an earlier statement, also when
    // opening this one fails.
    m_state = std::make_unique<State>();
    State& s = *m_state;
    s.plan = std::move(plan);
    // A statement that asks nothing of qf has no items in its plan. The processor's own columns
    // become the items, so its rows take the same path as computed ones.
    if (!s.plan.computed && s.plan.items.empty()) {
        for (std::size_t i = 0; i < processorColumns.indexes.size(); ++i)
            s.plan.items.push_back({ValueRef::Kind::Column, processorColumns.indexes[i]});
        s.plan.columnNames = processorColumns.names;
    }
    auto openAll = [&](std::vector<std::string> const& texts, std::vector<Evaluator>& out) {
        out.resize(texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i)
            if (Hmi::Result r = out[i].open(makeSelect, texts[i], false); Hmi::failed(r)) {
                error = "cannot compute " + texts[i];
                return r;
            }
        return Hmi::Result(0);
    };
    if (Hmi::Result r = openAll(s.plan.rowExpressions, s.rowEvaluators); Hmi::failed(r))
        return r;
    if (Hmi::Result r = openAll(s.plan.groupExpressions, s.groupEvaluators); Hmi::failed(r))
        return r;
    s.hasHaving = !s.plan.having.empty();
    if (s.hasHaving)
        if (Hmi::Result r = s.having.open(makeSelect, s.plan.having, true); Hmi::failed(r)) {
            error = "cannot compute HAVING " + s.plan.having;
            return r;
        }
    // Only an order key that refers to an output item needs sorting here; this is read for plain
    // results.
    s.ownOrder = std::any_of(s.plan.order.begin(), s.plan.order.end(), [](OrderKey const& k) {
        return k.value.kind == ValueRef::Kind::Item;
    });
    // Comes last because a statement without GROUP BY computes its one group at once, for which
    // the evaluators must be open.
    s.clear();
    return 0;
}

bool ResultModel::grouped() const {
    return m_state->plan.grouped;
}

std::vector<std::string> const& ResultModel::columns() const {
    return m_state->plan.columnNames;
}

std::vector<ResultRow> ResultModel::apply(Hmi::QF::IDataSet* rows, bool answer) {
    auto const views = rowsOf(rows);
    return m_state->plan.grouped ? m_state->applyGrouped(views, answer)
                                 : m_state->applyPlain(views, answer);
}

std::vector<ResultRow> ResultModel::rows(std::size_t limit) const {
    return m_state->currentRows(limit);
}

// Counts the rows shown, so groups hidden by HAVING are left out.
std::size_t ResultModel::size() const {
    return m_state->plan.grouped ? m_state->groupOrder.size() : m_state->plainOrder.size();
}

// Finds the row by its key, then counts its place from the start of the order, which takes time in
// proportion to that place. A row no longer held and a group hidden by HAVING have no position.
std::optional<std::size_t> ResultModel::position(ResultRow const& row) const {
    auto const& s = *m_state;
    if (s.plan.grouped) {
        auto const group = s.groups.find(row.group);
        if (group == s.groups.end())
            return std::nullopt;
        auto const at = s.groupOrder.find(&group->second);
        if (at == s.groupOrder.end())
            return std::nullopt;
        return static_cast<std::size_t>(std::distance(s.groupOrder.begin(), at));
    }
    auto const entry = s.entries.find(row.key);
    if (entry == s.entries.end())
        return std::nullopt;
    auto const at = s.plainOrder.find(entry->second.get());
    if (at == s.plainOrder.end())
        return std::nullopt;
    return static_cast<std::size_t>(std::distance(s.plainOrder.begin(), at));
}

// Each evaluator hands out its note once, so a later call returns just those of evaluators that
// have failed since.
std::vector<std::string> ResultModel::takeNotes() {
    std::vector<std::string> notes;
    auto collect = [&](Evaluator& e) {
        if (std::string n = e.takeNote(); !n.empty())
            notes.push_back(std::move(n));
    };
    for (auto& e : m_state->rowEvaluators)
        collect(e);
    for (auto& e : m_state->groupEvaluators)
        collect(e);
    collect(m_state->having);
    return notes;
}

} // namespace qf
