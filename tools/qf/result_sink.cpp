// The result sink and the reading of delivered result sets.
#include "result_sink.h"

#include "interfaces/ids.h"

namespace qf {

// Result sets pass from the delivering thread to the reading one through a queue: the three
// callbacks go through push, which stores the set under the mutex, wakes wait and then calls the
// listener, and take empties the queue. rowsOf and selectedColumns serve the reading side. The
// sink counts its own references from zero, so it lives on the heap and the holder made here takes
// the first one.
Hmi::CHmiQIPtr<ResultSink> ResultSink::make() {
    return Hmi::CHmiQIPtr<ResultSink>(new ResultSink);
}

std::uint32_t ResultSink::Release() {
    // The result of the decrement itself is tested. Reading m_count again could see another
    // thread's change, or touch an object already deleted.
    std::uint32_t const left = --m_count;
    if (left == 0)
        delete this;
    return left;
}

Hmi::Result ResultSink::QueryInterface(Hmi::UuidVar const& id, void** out) {
    return Hmi::queryViews(
        id, out, {{Hmi::QF::IID_IQueryResultSink, static_cast<Hmi::QF::IQueryResultSink*>(this)}});
}

Hmi::Result ResultSink::push(DeliveryKind kind, Hmi::QF::IDataSet* rows) noexcept {
    // No exception may leave this noexcept method. If the listener throws, the caller gets
    // RESULT_FAIL although the set is already queued.
    try {
        // This copy keeps the function alive while it runs, even if setListener replaces it
        // meanwhile. A replaced listener can therefore still be called after setListener has
        // returned.
        std::shared_ptr<std::function<void()> const> listener;
        {
            std::lock_guard lock(m_mutex);
            // The set outlives the call only through the reference taken here.
            m_queue.push_back(Delivery{kind, Hmi::CHmiQIPtr<Hmi::QF::IDataSet>(rows)});
            m_arrived.notify_all();
            listener = m_listener;
        }
        // The mutex is released by now, so a listener that calls take does not deadlock.
        if (listener != nullptr)
            (*listener)();
        return Hmi::RESULT_OK;
    } catch (...) {
        return Hmi::RESULT_FAIL;
    }
}

void ResultSink::setListener(std::function<void()> listener) {
    auto shared = std::make_shared<std::function<void()> const>(std::move(listener));
    std::lock_guard lock(m_mutex);
    m_listener = std::move(shared);
}

Hmi::Result ResultSink::OnReadResult(Hmi::Result, Hmi::QF::IDataSet* rows, Hmi::IHmiUnknown*) {
    return push(DeliveryKind::Read, rows);
}

Hmi::Result ResultSink::OnSubscribeResult(Hmi::Result, Hmi::QF::IDataSet* rows, Hmi::IHmiUnknown*) {
    return push(DeliveryKind::Answer, rows);
}

Hmi::Result ResultSink::OnSubscribeUpdate(Hmi::Result, Hmi::QF::IDataSet* rows) {
    return push(DeliveryKind::Update, rows);
}

std::vector<Delivery> ResultSink::take() {
    std::lock_guard lock(m_mutex);
    // Moving out and clearing happen under one lock, so a delivery arriving meanwhile waits and
    // lands in the emptied queue.
    std::vector<Delivery> out(std::make_move_iterator(m_queue.begin()),
                              std::make_move_iterator(m_queue.end()));
    m_queue.clear();
    return out;
}

bool ResultSink::wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    // The predicate is tested before sleeping, so a set queued earlier returns true at once, and a
    // spurious wake-up goes on waiting. The delivery stays queued for take.
    return m_arrived.wait_for(lock, timeout, [&] { return !m_queue.empty(); });
}

char const* reasonText(Hmi::QF::RowChangeReason reason) {
    switch (reason) {
    case Hmi::QF::RowChangeReason::Add:
        return "ADD";
    case Hmi::QF::RowChangeReason::Modify:
        return "MODIFY";
    case Hmi::QF::RowChangeReason::Remove:
        return "REMOVE";
    }
    return "?";
}

std::vector<RowView> rowsOf(Hmi::QF::IDataSet* set) {
    std::vector<RowView> out;
    if (set == nullptr)
        return out;
    auto it = set->Begin();
    auto end = set->End();
    while (!it.IsEqual(end)) {
        auto const* pair = it.Current();
        // The set maps row to reason, so the pair is swapped to fit RowView.
        out.push_back(RowView{pair->second, pair->first});
        it.Next();
    }
    return out;
}

Columns selectedColumns(Hmi::QF::IQueryProcessor* processor) {
    Columns columns;
    Hmi::DynVar* indexes = nullptr;
    if (processor == nullptr || Hmi::failed(processor->GetColumns(&indexes)) || indexes == nullptr)
        return columns;
    Hmi::CHmiQIPtr<Hmi::QF::IDataColumns> header;
    processor->GetDataSetHeader(&header);
    for (auto const& v : *indexes) {
        Hmi::AnyTypeVar index;
        std::uint32_t i = 0;
        if (auto const* u = v.as<Hmi::UIntegerVar>())
            i = u->value();
        else if (!Hmi::failed(v.convert(Hmi::VT_UINTEGER, index)) &&
                 index.getAs<Hmi::UIntegerVar>())
            i = index.getAs<Hmi::UIntegerVar>()->value();
        columns.indexes.push_back(i);
        // Both vectors grow together, so position n in each means the same column. Without a
        // header, index 3 gets the name "3".
        columns.names.push_back(header != nullptr ? header->GetColumnName(i).value().toStdString()
                                                  : std::to_string(i));
    }
    return columns;
}

} // namespace qf
