// QueryProcessor: requests (Read, Subscribe, header and column access, the
// component hooks), the cache's callbacks that collect each answer and update
// in a result set of its own, and the ordered delivery of those sets to the
// client's sink.
#include "processor/query_processor.h"

#include <algorithm>
#include <array>
#include <map>
#include <new>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "data_rows/data_codes.h"
#include "data_rows/data_row.h"
#include "evaluation/eval_codes.h"
#include "host/error_text.h"
#include "host/trace.h"
#include "interfaces/data_set.h"
#include "interfaces/ids.h"
#include "plugin_core/trace_channels.h"
#include "plugin_core/trace_support.h"

namespace Hmi::QF {
namespace {

using Hmi::CHmiQIPtr;
using Hmi::Result;

TraceChannels::Channel const& channel() noexcept {
    return TraceChannels::queryProcessor();
}

Hmi::TracePerformance scope(char const* name) noexcept {
    return trace::scope(channel(), name);
}

void traceError(char const* message, Result code) noexcept {
    auto const& engine = channel().engine;
    if (!engine.isLevel(Hmi::TRACE_LEVEL_ERROR)) {
        return;
    }
    try {
        std::string const text = Hmi::ErrorText::getText(code, nullptr, nullptr);
        engine.write(Hmi::TRACE_LEVEL_ERROR, "%1 - Error: %2 - %3", {message, code, text});
    } catch (...) {
        // A trace that cannot be formatted is dropped; the code still reaches the caller.
    }
}

void traceWork(char const* format, std::initializer_list<Hmi::TraceArg> args) noexcept {
    auto const& ch = channel();
    ch.engine.writeFlag(ch.flags.work, format, args);
}

// The call trace of an operation (see trace::call); a trace that cannot be
// built is dropped, the operation goes on.
template <class AddItems> void traceCall(char const* scopeName, AddItems&& addItems) noexcept {
    try {
        trace::call(channel(), scopeName, addItems);
    } catch (...) {
    }
}

void traceRequest(char const* scopeName, Hmi::TextVar const& queryString,
                  Hmi::IHmiUnknown* dataCache, std::uint32_t filterLang) noexcept {
    traceCall(scopeName, [&](Hmi::TraceParameterStream& stream) {
        stream.Item("queryString", static_cast<Hmi::Variable const&>(queryString));
        stream.BeginItem("dataCache");
        stream.writeObject(dataCache);
        stream.EndItem();
        stream.Item("filterLang", filterLang);
    });
}

char const* reasonText(RowChangeReason reason) noexcept {
    switch (reason) {
    case RowChangeReason::Add:
        return "ADD";
    case RowChangeReason::Modify:
        return "MODIFY";
    default:
        return "REMOVE";
    }
}

} // namespace

QueryProcessor::ColumnList::ColumnList(Hmi::DynVar const& columns) : listsAny(!columns.empty()) {
    for (Hmi::Variable const& item : columns) {
        if (auto const* index = item.as<Hmi::UIntegerVar>()) {
            if (index->value() < 64) {
                low |= std::uint64_t(1) << index->value();
            } else {
                high.push_back(index->value());
            }
        }
    }
}

namespace {

constexpr char const SCOPE_READ[] = "Hmi::QF::QueryProcessor::Read";
constexpr char const SCOPE_SUBSCRIBE[] = "Hmi::QF::QueryProcessor::Subscribe";
constexpr char const SCOPE_GET_HEADER[] = "Hmi::QF::QueryProcessor::GetDataSetHeader";
constexpr char const SCOPE_GET_COLUMNS[] = "Hmi::QF::QueryProcessor::GetColumns";
constexpr char const SCOPE_PREPARE_ANSWER[] = "Hmi::QF::QueryProcessor::PrepareAnswer";
constexpr char const SCOPE_PREPARE_UPDATE[] = "Hmi::QF::QueryProcessor::PrepareUpdate";
constexpr char const SCOPE_EVALUATE[] = "Hmi::QF::QueryProcessor::Evaluate";
constexpr char const SCOPE_SEND[] = "Hmi::QF::QueryProcessor::Send";
constexpr char const SCOPE_REQUEST_DETACH[] = "Hmi::QF::QueryProcessor::RequestDetach";
constexpr char const SCOPE_ON_CREATE[] = "Hmi::QF::QueryProcessor::OnCreate";
constexpr char const SCOPE_ON_ACTIVATE[] = "Hmi::QF::QueryProcessor::OnActivate";
constexpr char const SCOPE_ON_DEACTIVATE[] = "Hmi::QF::QueryProcessor::OnDeactivate";

} // namespace

QueryProcessor::QueryProcessor(Hmi::TextVar const& instanceName)
    : ITaviComponent(instanceName), m_query(std::make_unique<QuerySelect>()) {}

QueryProcessor::~QueryProcessor() {
    discardSets();
    delete m_spareSet.exchange(nullptr);
}

Result QueryProcessor::QueryInterface(Hmi::UuidVar const& id, void** out) {
    return Hmi::queryViews(
        id, out,
        {{Hmi::IID_IHmiComponent, static_cast<Hmi::IHmiComponent*>(this)},
         {IID_IQueryProcessor, static_cast<IQueryProcessor*>(this)},
         {IID_IQueryProcessorCallback, static_cast<IQueryProcessorCallback*>(this)}});
}

// ---------------------------------------------------------------------------
// Requests

Result QueryProcessor::ensureQuery(Hmi::TextVar const& queryString, Hmi::IHmiUnknown* dataCache,
                                   std::uint32_t lang, CHmiQIPtr<IDataCacheAccess>& access) {
    access = currentCache();
    if (!access) {
        if (dataCache == nullptr) {
            traceError("The DataCache is not valid", Hmi::RESULT_FAIL);
            return Hmi::RESULT_FAIL;
        }
        CHmiQIPtr<IDataCacheAccess> fresh;
        Result r = fresh.QueryFrom(dataCache, IID_IDataCacheAccess);
        if (Hmi::failed(r) || !fresh) {
            r = Hmi::failed(r) ? r : Hmi::RESULT_NO_INTERFACE;
            traceError("Failed to get the DataCacheAccess Interface", r);
            return r;
        }
        {
            std::lock_guard lock(m_resultSetLock);
            m_cacheAccess = fresh;
        }
        access = std::move(fresh);
    }
    CHmiQIPtr<IDataColumns> header;
    Result r = access->GetDataSetHeader(&header);
    if (Hmi::failed(r)) {
        traceError("Failed to get the DataSet Header from DataCache", r);
        return r;
    }
    // Parsed into a query of its own: a text that does not parse or bind
    // leaves the query in force, and with it the running subscription.
    auto fresh = std::make_unique<QuerySelect>();
    Hmi::DynVar columns;
    r = fresh->ParseQuery(queryString, header.get(), columns);
    if (Hmi::failed(r)) {
        traceError("Failed to parse the Query String", r);
        return r;
    }
    // Made before the lock, so that Evaluate reads plain index lists.
    ColumnList used(fresh->usedColumns());
    ColumnList selected(columns);
    {
        // The update thread may be evaluating rows with the current tree.
        std::lock_guard lock(m_queryLock);
        m_query.swap(fresh);
        m_selectedColumns = std::move(columns);
        m_usedList.swap(used);
        m_usedLow.store(m_usedList.low, std::memory_order_relaxed);
        m_usedLowOnly.store(m_usedList.high.empty(), std::memory_order_relaxed);
        m_selectedList.swap(selected);
        m_filterLang.store(lang, std::memory_order_relaxed);
        m_queryGeneration.fetch_add(1, std::memory_order_release);
    }
    return r; // the replaced query goes with fresh, outside the lock
}

void QueryProcessor::beginRequest() {
    std::lock_guard lock(m_resultSetLock);
    m_holdUpdates = true;
    m_answerLost.store(false, std::memory_order_release);
}

void QueryProcessor::endRequest() {
    std::lock_guard lock(m_resultSetLock);
    if (m_holdUpdates) {
        // The request ended without delivering its answer.
        m_holdUpdates = false;
        releaseHeldUpdates();
    }
}

Result QueryProcessor::Read(Hmi::TextVar const& queryString, Hmi::IHmiUnknown* dataCache,
                            std::uint32_t lang) {
    auto const perf = scope(SCOPE_READ);
    traceRequest(SCOPE_READ, queryString, dataCache, lang);
    // While linked, an update may be sent during the read.
    return request(queryString, dataCache, lang, false);
}

Result QueryProcessor::Subscribe(Hmi::TextVar const& queryString, Hmi::IHmiUnknown* dataCache,
                                 std::uint32_t lang) {
    auto const perf = scope(SCOPE_SUBSCRIBE);
    traceRequest(SCOPE_SUBSCRIBE, queryString, dataCache, lang);
    // Held from the start: an update may begin as soon as Link returns, or run
    // already when the processor is linked.
    return request(queryString, dataCache, lang, true);
}

Result QueryProcessor::request(Hmi::TextVar const& queryString, Hmi::IHmiUnknown* dataCache,
                               std::uint32_t lang, bool subscribe) {
    beginRequest();
    Result r = Hmi::RESULT_FAIL;
    try {
        r = linkAndRead(queryString, dataCache, lang, subscribe);
    } catch (...) {
        traceError("Out of memory during the request", r);
    }
    if (!Hmi::failed(r) && m_answerLost.load(std::memory_order_acquire)) {
        // The answer could not be built: the client has not got the result.
        r = Hmi::RESULT_FAIL;
        traceError("Failed to build the answer", r);
    }
    endRequest();
    return r;
}

Result QueryProcessor::linkAndRead(Hmi::TextVar const& queryString, Hmi::IHmiUnknown* dataCache,
                                   std::uint32_t lang, bool subscribe) {
    CHmiQIPtr<IDataCacheAccess> access;
    Result r = ensureQuery(queryString, dataCache, lang, access);
    if (Hmi::failed(r)) {
        traceError("Failed to Init the QuerySelect", r);
    } else if (subscribe && !m_linked.load(std::memory_order_acquire)) {
        r = access->Link(callbackView());
        if (Hmi::failed(r)) {
            traceError("Failed to Link to the DataCache", r);
        } else if (!confirmLink(access)) {
            r = Hmi::RESULT_FAIL;
            traceError("The DataCache detached the processor during the request", r);
        }
    }
    if (!Hmi::failed(r)) {
        r = access->InitialRead(callbackView());
        if (Hmi::failed(r)) {
            traceError("Failed to start the Read on DataCache", r);
            // An answer may have been sent short: a subscriber reads afresh.
            m_outOfStep.store(true, std::memory_order_release);
        }
    }
    return r;
}

bool QueryProcessor::confirmLink(CHmiQIPtr<IDataCacheAccess> const& access) {
    bool current = false;
    {
        // RequestDetach drops the cache under this lock: either it ran before
        // the link (the cache is gone) or it sees the link and undoes it.
        std::lock_guard lock(m_resultSetLock);
        current = m_cacheAccess.get() == access.get();
        if (current) {
            m_linked.store(true, std::memory_order_release);
        }
    }
    if (!current) {
        access->Unlink(callbackView()); // not under m_resultSetLock, see OnDeactivate
    }
    return current;
}

Result QueryProcessor::GetDataSetHeader(IDataColumns** out) {
    auto const perf = scope(SCOPE_GET_HEADER);
    CHmiQIPtr<IDataCacheAccess> const access = currentCache();
    if (!access) {
        traceError("The DataCache is not initializated", Hmi::RESULT_FAIL);
        return Hmi::RESULT_FAIL;
    }
    Result const r = access->GetDataSetHeader(out);
    if (Hmi::failed(r)) {
        traceError("Failed to get the DataSet Header from DataCache", r);
    }
    return r;
}

Result QueryProcessor::GetColumns(Hmi::DynVar** out) {
    auto const perf = scope(SCOPE_GET_COLUMNS);
    if (!IsActivated()) {
        return RESULT_NOT_READY;
    }
    if (out == nullptr) {
        return Hmi::RESULT_NULL_POINTER;
    }
    *out = &m_selectedColumns;
    return Hmi::RESULT_OK;
}

// ---------------------------------------------------------------------------
// Component hooks

Result QueryProcessor::OnCreate(Hmi::TextVar const&, Hmi::IHmiRegistry*) {
    auto const perf = scope(SCOPE_ON_CREATE);
    traceWork("Called OnCreate for instance %1", {InstanceName().c_str()});
    return Hmi::RESULT_OK;
}

Result QueryProcessor::OnActivate(Hmi::IHmiUnknown* context) {
    auto const perf = scope(SCOPE_ON_ACTIVATE);
    traceWork("Called OnActivate", {});
    CHmiQIPtr<IQueryResultSink> fresh;
    if (context != nullptr) {
        fresh.QueryFrom(context, IID_IQueryResultSink);
    }
    {
        std::lock_guard lock(m_resultSetLock);
        m_sink.Swap(fresh);
    }
    // fresh now holds the previous sink, released here outside the lock.
    return Hmi::RESULT_OK;
}

Result QueryProcessor::OnDeactivate() {
    auto const perf = scope(SCOPE_ON_DEACTIVATE);
    CHmiQIPtr<IDataCacheAccess> access;
    CHmiQIPtr<IQueryResultSink> oldSink;
    {
        std::lock_guard lock(m_resultSetLock);
        access.Swap(m_cacheAccess);
    }
    if (access) {
        // Not under m_resultSetLock: Unlink waits for the cache's consumer
        // lock, which an update holds while it sends to us.
        access->Unlink(callbackView());
        access = nullptr;
    }
    // Also without a cache: a link left behind would keep the next Subscribe
    // from linking.
    m_linked.store(false, std::memory_order_release);
    {
        std::lock_guard lock(m_resultSetLock);
        oldSink.Swap(m_sink);
        m_holdUpdates = false;
        m_heldUpdates.clear();
        discardSets();
    }
    oldSink = nullptr;
    traceWork("Called OnDeactivate", {});
    return Hmi::RESULT_OK;
}

Result QueryProcessor::RequestDetach() {
    auto const perf = scope(SCOPE_REQUEST_DETACH);
    CHmiQIPtr<IDataCacheAccess> access;
    bool wasLinked = false;
    {
        // Taken together, so that a request linking meanwhile sees that its
        // cache is gone (see confirmLink).
        std::lock_guard lock(m_resultSetLock);
        access.Swap(m_cacheAccess);
        wasLinked = m_linked.exchange(false, std::memory_order_acq_rel);
    }
    if (!access || !wasLinked) {
        return Hmi::RESULT_OK;
    }
    // Not under m_resultSetLock: Unlink waits for an update that sends to us.
    Result const r = access->Unlink(callbackView());
    if (Hmi::failed(r)) {
        traceError("Failed to Unlink from the DataCache", r);
    }
    releaseUpdateSets();
    return r;
}

void QueryProcessor::releaseUpdateSets() {
    ResultSetTable released; // destroyed last, after the locks
    std::lock_guard lock(m_resultSetLock);
    {
        std::lock_guard query(m_queryLock);
        std::lock_guard table(m_tableLock);
        for (auto it = m_resultSets.begin(); it != m_resultSets.end();) {
            auto const next = std::next(it);
            if (it->second.set->isAnswer == 0) {
                released.insert(m_resultSets.extract(it));
            }
            it = next;
        }
    }
    auto const isReleased = [&released](std::uint32_t context) {
        return released.count(context) != 0;
    };
    std::erase_if(m_heldUpdates, isReleased);
    std::erase_if(m_waitingContexts, isReleased);
}

// ---------------------------------------------------------------------------
// The cache's callbacks

std::uint32_t QueryProcessor::prepare(std::uint32_t isAnswer, char const* message) {
    std::uint32_t context = 0;
    {
        std::lock_guard query(m_queryLock);
        std::lock_guard lock(m_tableLock);
        // An update set that was never handed out, and the table node of a
        // delivered set, serve again: a batch that changes nothing for this
        // query allocates nothing.
        std::unique_ptr<ResultSet> set(isAnswer == 0 ? m_spareSet.exchange(nullptr) : nullptr);
        if (set == nullptr) {
            set = std::make_unique<ResultSet>(isAnswer);
        }
        context = m_nextContext++;
        if (m_nextContext == 0) {
            m_nextContext = 1; // 0 means "no context" to the cache
        }
        Pending pending{std::move(set), m_queryGeneration.load(std::memory_order_acquire)};
        if (m_spareNode.empty()) {
            m_resultSets.emplace(context, std::move(pending));
        } else {
            m_spareNode.key() = context;
            m_spareNode.mapped() = std::move(pending);
            m_resultSets.insert(std::move(m_spareNode));
        }
    }
    traceWork(message, {context});
    return context;
}

std::uint32_t QueryProcessor::PrepareAnswer() {
    auto const perf = scope(SCOPE_PREPARE_ANSWER);
    // The answer brings the subscriber into step again.
    m_outOfStep.store(false, std::memory_order_release);
    try {
        return prepare(1, "PrepareAnswer - Context: %1");
    } catch (...) {
        markLost(0, true); // out of memory: Evaluate and Send then find no result set
        return 0;
    }
}

std::uint32_t QueryProcessor::PrepareUpdate() {
    auto const perf = scope(SCOPE_PREPARE_UPDATE);
    try {
        return prepare(0, "PrepareUpdate - Context: %1");
    } catch (...) {
        markLost(0, false); // the batch's changes cannot be collected
        return 0;
    }
}

std::int32_t QueryProcessor::Evaluate(IDataRow* oldRow, IDataRow* newRow,
                                      ChangedColumns const* changed, std::uint32_t context) {
    // A change reaches every subscriber: with nothing traced, one test of the
    // channel's word is all the tracing costs, and the rows are read typed.
    if (!trace::callOrPerformanceOn(channel())) {
        evaluateChange(oldRow, newRow, changed, context, true);
        return 0;
    }
    auto const perf = scope(SCOPE_EVALUATE);
    traceCall(SCOPE_EVALUATE, [&](Hmi::TraceParameterStream& stream) {
        stream.BeginItem("oldRow");
        stream.writeObject(oldRow);
        stream.EndItem();
        stream.BeginItem("newRow");
        stream.writeObject(newRow);
        stream.EndItem();
        stream.Item("context", context);
    });
    evaluateChange(oldRow, newRow, changed, context, typedReadsAllowed());
    return 0;
}

void QueryProcessor::evaluateChange(IDataRow* oldRow, IDataRow* newRow,
                                    ChangedColumns const* changed, std::uint32_t context,
                                    bool typed) noexcept {
    // A replacement that touches no column the query uses changes nothing
    // the client sees. New and removed rows always count: a query that uses
    // no column at all still lists every row.
    bool const replaced = oldRow != nullptr && newRow != nullptr;
    // Decided without the lock where the used columns all lie below 64, so
    // that an irrelevant change never waits for it. A query replaced
    // meanwhile may be half seen here, which is harmless: a set prepared
    // before the replacement is emptied on delivery, and one prepared after
    // it sees the new columns (prepare takes the lock).
    bool const decided =
        !replaced || (changed != nullptr && m_usedLowOnly.load(std::memory_order_relaxed));
    if (replaced && decided &&
        !ColumnList::lowChanged(m_usedLow.load(std::memory_order_relaxed), *changed)) {
        return;
    }
    try {
        std::lock_guard lock(m_queryLock);
        if (!decided && !m_usedList.anyChanged(changed)) {
            return;
        }
        Pending* const pending = lookUpPending(context);
        if (pending == nullptr) {
            channel().engine.write(Hmi::TRACE_LEVEL_ERROR,
                                   "Evaluate - ResultSet not found - Context: %1", {context});
            return;
        }
        ResultSet* const set = pending->set.get();
        std::uint64_t const generation = m_queryGeneration.load(std::memory_order_acquire);
        if (pending->generation != generation) {
            // The query was replaced while this set was being filled.
            set->entries().clear();
            pending->generation = generation;
        }

        std::uint32_t const lang = m_filterLang.load(std::memory_order_relaxed);
        if (typed) {
            m_query->markUse(); // once for both rows: the typed reads leave it out
        }
        bool const oldMatches = oldRow != nullptr && matches(oldRow, lang, typed);
        bool const newMatches = newRow != nullptr && matches(newRow, lang, typed);

        if (oldRow != nullptr && newRow != nullptr) {
            if (oldMatches) {
                // Asked only for a row that matched before, the one case that needs it.
                if (m_selectedList.anyChanged(changed)) {
                    set->Append(newRow, RowChangeReason::Modify);
                }
                if (!newMatches) {
                    set->Append(newRow, RowChangeReason::Remove);
                }
            } else if (newMatches) {
                set->Append(newRow, RowChangeReason::Add);
            }
        } else if (oldRow != nullptr) {
            if (oldMatches) {
                set->Append(oldRow, RowChangeReason::Remove);
            }
        } else if (newRow != nullptr && newMatches) {
            set->Append(newRow, RowChangeReason::Add);
        }
    } catch (...) {
        // Out of memory while appending: the change is lost, so is the set;
        // the cache is never told of a failure.
        markLost(context, false);
    }
}

ResultSet* QueryProcessor::answerSet(std::uint32_t context, std::size_t rows) {
    Pending* const pending = lookUpPending(context);
    if (pending == nullptr) {
        for (std::size_t i = 0; i < rows; ++i) {
            channel().engine.write(Hmi::TRACE_LEVEL_ERROR,
                                   "Evaluate - ResultSet not found - Context: %1", {context});
        }
        return nullptr;
    }
    std::uint64_t const generation = m_queryGeneration.load(std::memory_order_acquire);
    if (pending->generation != generation) {
        pending->set->entries().clear();
        pending->generation = generation;
    }
    return pending->set.get();
}

bool QueryProcessor::EvaluateSnapshot(storage::RowSnapshot const& snapshot,
                                      ChangedColumns const& /*changed*/, std::uint32_t context) {
    if (!typedReadsAllowed()) {
        return false;
    }
    // A new row always counts (no relevance test) and only Add entries
    // result, as in Evaluate with no old row. The query lock is let go
    // between batches, so updates of a subscription are not held up by a
    // long read.
    constexpr std::size_t BATCH = 4096;
    storage::RecordRowView view(snapshot.codec());
    std::uint32_t const lang = m_filterLang.load(std::memory_order_relaxed);
    // A batch's matches get their row objects together: one lock hold of
    // the store's links for all of them.
    std::vector<std::size_t> matched;
    for (std::size_t begin = 0; begin < snapshot.size(); begin += BATCH) {
        std::size_t const end = std::min(snapshot.size(), begin + BATCH);
        std::lock_guard lock(m_queryLock);
        ResultSet* const set = answerSet(context, end - begin);
        if (set == nullptr) {
            continue;
        }
        m_query->markUse();
        matched.clear();
        for (std::size_t next = begin; next < end;) {
            std::size_t at = next; // the row being read
            try {
                m_query->evaluateRowsOf(
                    view, &view, lang, next, end,
                    [&](std::size_t i) {
                        at = i;
                        view.load(snapshot, i);
                    },
                    [&](std::size_t i, Result verdict) {
                        if (isMatch(verdict)) {
                            matched.push_back(i);
                        }
                    });
                next = end;
            } catch (...) {
                // Out of memory: the row is lost, so is the answer (as in Evaluate).
                markLost(context, true);
                next = at + 1;
            }
        }
        try {
            snapshot.appendRows(matched.data(), matched.size(), *set, RowChangeReason::Add);
        } catch (...) {
            markLost(context, true);
        }
    }
    return true;
}

void QueryProcessor::markLost(std::uint32_t context, bool isAnswer) noexcept {
    try {
        std::lock_guard lock(m_tableLock);
        auto const it = m_resultSets.find(context);
        if (it != m_resultSets.end()) {
            it->second.lost = true;
            isAnswer = isAnswer || it->second.set->isAnswer == 1;
        }
    } catch (...) {
        // Without the lock the set stays; the flags below still resynchronise.
    }
    if (isAnswer) {
        m_answerLost.store(true, std::memory_order_release);
    }
    m_outOfStep.store(true, std::memory_order_release);
}

Result QueryProcessor::Send(std::uint32_t context) {
    if (!trace::callOrPerformanceOn(channel())) {
        return sendAndResynchronise(context); // every update's Send: one test when untraced
    }
    auto const perf = scope(SCOPE_SEND);
    traceCall(SCOPE_SEND,
              [&](Hmi::TraceParameterStream& stream) { stream.Item("context", context); });
    return sendAndResynchronise(context);
}

Result QueryProcessor::sendAndResynchronise(std::uint32_t context) {
    Result const r = sendLocked(context);
    resynchroniseIfOutOfStep();
    return r;
}

void QueryProcessor::resynchroniseIfOutOfStep() noexcept {
    if (!m_outOfStep.load(std::memory_order_acquire) || !m_linked.load(std::memory_order_acquire)) {
        return;
    }
    // The fresh answer's own Send comes back here.
    if (m_resynchronising.exchange(true)) {
        return;
    }
    try {
        CHmiQIPtr<IDataCacheAccess> const access = currentCache();
        if (access) {
            channel().engine.write(2, "Send - a result set was lost: a fresh answer follows", {});
            if (Hmi::failed(access->InitialRead(callbackView()))) {
                m_outOfStep.store(true, std::memory_order_release); // the next Send tries again
            }
        }
    } catch (...) {
        // Still out of step: the next Send tries again.
    }
    m_resynchronising.store(false, std::memory_order_release);
}

Result QueryProcessor::sendLocked(std::uint32_t context) {
    std::lock_guard lock(m_resultSetLock);
    if (!m_sink) {
        // Released, so that no later set waits behind one that can never go.
        Pending dropped;
        {
            std::lock_guard query(m_queryLock);
            dropped = takePending(context);
        }
        return RESULT_NOT_READY;
    }
    try {
        // One hold of the query lock to look the sets up and, when this one
        // goes now, to take and order it (see m_tableLock).
        std::unique_lock query(m_queryLock);
        SetKind const here = kindOf(context);
        SetKind const before = kindOf(context - 1);
        // An answer does not wait for an update prepared before it: that
        // update follows the answer (see m_holdUpdates).
        bool const held = here == SetKind::Update && m_holdUpdates;
        bool const waits = here != SetKind::None && before != SetKind::None &&
                           (here == SetKind::Update || before == SetKind::Answer);
        if (held || waits) {
            query.unlock();
        }
        if (held) {
            m_heldUpdates.push_back(context);
            channel().engine.write(
                5, "Send - ResultSet for Context %1 is waiting for the answer of a request",
                {context});
            return Hmi::RESULT_OK;
        }
        if (waits) {
            m_waitingContexts.push_back(context);
            channel().engine.write(Hmi::TRACE_LEVEL_DETAIL,
                                   "Send - ResultSet for Context %1 is waiting for previous one",
                                   {context});
            return Hmi::RESULT_OK;
        }
        Result const r = deliver(context, query);
        if (!m_waitingContexts.empty()) {
            channel().engine.write(
                5, "Send - Handle ready ResultSet that are waiting for Context %1", {context});
            std::vector<std::uint32_t> ready;
            ready.swap(m_waitingContexts);
            for (std::uint32_t const waiting : ready) {
                deliver(waiting);
            }
        }
        return r;
    } catch (...) {
        markLost(context, false);
        return Hmi::RESULT_FAIL;
    }
}

std::int32_t QueryProcessor::Compare(IDataRow* a, IDataRow* b) {
    std::int32_t result = 0;
    m_query->CompareRows(a, b, m_filterLang.load(std::memory_order_relaxed), result);
    return result;
}

std::int32_t QueryProcessor::compareForSort(IDataRow* a, IDataRow* b) {
    std::int32_t result = 0;
    if (m_query->CompareRows(a, b, m_filterLang.load(std::memory_order_relaxed), result) ==
        QS_OUT_OF_MEMORY) {
        throw std::bad_alloc(); // the sort cannot finish: the set is dropped (readyToSend)
    }
    return result;
}

bool QueryProcessor::matches(IDataRow* row, std::uint32_t lang, bool typed) {
    // DataRow is final: a type check, not a cast.
    if (typed && typeid(*row) == typeid(DataRow)) {
        m_rowCells.bind(*static_cast<DataRow const*>(row));
        return isMatch(m_query->EvaluateCells(m_rowCells, row, lang));
    }
    return isMatch(m_query->EvaluateRow(row, lang));
}

bool QueryProcessor::typedReadsAllowed() noexcept {
    return !trace::callOrPerformanceOn(channel());
}

bool QueryProcessor::isMatch(Result verdict) {
    if (verdict == QS_OUT_OF_MEMORY) {
        throw std::bad_alloc(); // not a verdict on the row: Evaluate loses the set
    }
    return !Hmi::failed(verdict);
}

// ---------------------------------------------------------------------------
// Delivery (m_resultSetLock held)

Result QueryProcessor::deliver(std::uint32_t context) {
    std::unique_lock query(m_queryLock);
    return deliver(context, query);
}

Result QueryProcessor::deliver(std::uint32_t context, std::unique_lock<std::mutex>& query) {
    std::unique_ptr<ResultSet> owned;
    bool ready = false;
    {
        // One hold of the query lock to take the set and order it.
        Pending pending = takePending(context);
        owned = std::move(pending.set);
        if (!owned) {
            query.unlock();
            channel().engine.write(Hmi::TRACE_LEVEL_ERROR,
                                   "Send - ResultSet not found - Context: %1", {context});
            return RESULT_NOT_READY;
        }
        traceWork("Send - Context: %1", {context});
        ready = !pending.lost && readyToSend(*owned, pending.generation);
    }
    query.unlock(); // never held across the sink
    bool const isAnswer = owned->isAnswer == 1;
    if (!ready) {
        markLost(0, isAnswer);
        channel().engine.write(2, "Send - ResultSet dropped, out of memory - Context: %1",
                               {context});
        owned.reset();
    } else if (std::unique_ptr<ResultSet> unsent = sendToSink(context, std::move(owned))) {
        unsent->entries().clear();
        delete m_spareSet.exchange(unsent.release()); // one spare is enough
    }
    if (isAnswer && m_holdUpdates && !hasPendingAnswer()) {
        m_holdUpdates = false;
        releaseHeldUpdates();
    }
    return Hmi::RESULT_OK;
}

bool QueryProcessor::readyToSend(ResultSet& set, std::uint64_t generation) noexcept {
    try {
        if (generation != m_queryGeneration.load(std::memory_order_acquire)) {
            // Filled with a query that was replaced before this delivery.
            set.entries().clear();
        }
        sortByOrder(set);
        return true;
    } catch (...) {
        return false;
    }
}

std::unique_ptr<ResultSet> QueryProcessor::sendToSink(std::uint32_t context,
                                                      std::unique_ptr<ResultSet> owned) {
    bool const isAnswer = owned->isAnswer == 1;
    bool const isLinked = m_linked.load(std::memory_order_acquire);
    if (isLinked) {
        try {
            dumpAlarms(context, *owned);
        } catch (...) {
            // A trace that runs out of memory does not stop the delivery.
        }
    }
    if (!isAnswer && (!isLinked || owned->GetCount() == 0)) {
        // An update that arrives unlinked is dropped: it is no answer, and a
        // client would take it for one. An empty update is not sent. Neither
        // was handed out, so it serves the next update.
        return owned;
    }
    // From here the set lives by its count: the sink keeps it by taking a
    // reference of its own, and it goes away when the last one is released.
    CHmiQIPtr<IDataSet> const set(static_cast<IDataSet*>(owned.release()));
    if (!isLinked) {
        m_sink->OnReadResult(0, set.get(), nullptr);
    } else if (isAnswer) {
        m_sink->OnSubscribeResult(0, set.get(), nullptr);
    } else {
        m_sink->OnSubscribeUpdate(0, set.get());
    }
    return nullptr;
}

void QueryProcessor::releaseHeldUpdates() {
    if (m_heldUpdates.empty()) {
        return;
    }
    std::vector<std::uint32_t> held;
    held.swap(m_heldUpdates);
    if (!m_sink || hasPendingAnswer()) {
        // The answer is still to come: the updates queue up behind it.
        m_waitingContexts.insert(m_waitingContexts.end(), held.begin(), held.end());
        return;
    }
    for (std::uint32_t const context : held) {
        deliver(context);
    }
}

void QueryProcessor::sortByOrder(ResultSet& set) {
    if (set.GetCount() < 2) {
        return;
    }
    squlp::SelectStatement const* const statement = m_query->statement();
    if (statement == nullptr || !statement->order) {
        return;
    }
    auto const before = [this](DataRowPair const& a, DataRowPair const& b) {
        return compareForSort(a.first.get(), b.first.get()) < 0;
    };
    ResultSet::Entries& entries = set.entries();
    if (set.isAnswer == 1) {
        // A snapshot lists each key once. A stable sort: equal rows keep their
        // order.
        auto const rowOf = [](DataRowPair const& e) { return e.first.get(); };
        if (!m_query->sortByOrder(entries, rowOf, m_filterLang.load(std::memory_order_relaxed))) {
            std::stable_sort(entries.begin(), entries.end(), before);
        }
        return;
    }

    // An update may change one key more than once (removed and added again,
    // replaced twice), and a client applies the entries in order. So the
    // entries are sorted stably by their rows, and then the entries of each
    // key go back, in their own order, into the places that key holds in
    // the sorted list: a key's ADD never moves behind its REMOVE, and with
    // one entry per key the result is exactly the stable sort.
    if (sortSmallUpdate(entries, before)) {
        return;
    }
    struct KeyLess {
        bool operator()(Hmi::Variable const* a, Hmi::Variable const* b) const { return *a < *b; }
    };
    // Everything that allocates comes first, so a failure loses no entry.
    std::map<Hmi::Variable const*, std::size_t, KeyLess> keyOfRow;
    std::vector<std::size_t> keyOfEntry;
    keyOfEntry.reserve(entries.size());
    for (DataRowPair const& pair : entries) {
        auto const slot = keyOfRow.try_emplace(pair.first->GetKey(), keyOfRow.size()).first;
        keyOfEntry.push_back(slot->second);
    }
    // The entries of each key in their own order, key after key: the entries
    // of key k start at firstOfKey[k] in byKey.
    std::vector<std::size_t> firstOfKey(keyOfRow.size() + 1, 0);
    for (std::size_t const k : keyOfEntry) {
        ++firstOfKey[k + 1];
    }
    for (std::size_t k = 0; k + 1 < firstOfKey.size(); ++k) {
        firstOfKey[k + 1] += firstOfKey[k];
    }
    std::vector<std::size_t> byKey(entries.size());
    std::vector<std::size_t> nextOfKey(firstOfKey.begin(), firstOfKey.end() - 1);
    for (std::size_t i = 0; i < keyOfEntry.size(); ++i) {
        byKey[nextOfKey[keyOfEntry[i]]++] = i;
    }
    std::vector<std::size_t> sortedOrder(entries.size());
    for (std::size_t i = 0; i < sortedOrder.size(); ++i) {
        sortedOrder[i] = i;
    }
    std::stable_sort(sortedOrder.begin(), sortedOrder.end(),
                     [&](std::size_t a, std::size_t b) { return before(entries[a], entries[b]); });
    ResultSet::Entries sorted;
    sorted.reserve(entries.size());
    nextOfKey.assign(firstOfKey.begin(), firstOfKey.end() - 1);
    for (std::size_t const i : sortedOrder) {
        std::size_t const k = keyOfEntry[i];
        sorted.push_back(std::move(entries[byKey[nextOfKey[k]++]]));
    }
    entries.swap(sorted);
}

template <class Before>
bool QueryProcessor::sortSmallUpdate(ResultSet::Entries& entries, Before const& before) {
    // A few entries (the usual update) are sorted as the general path sorts
    // them, in arrays on the stack instead of its tables: the entries' order
    // by insertion, which is stable, then each place of a key filled with
    // that key's entries in their own order. Every comparison is made before
    // an entry moves, so a failed one loses no entry.
    constexpr std::size_t SMALL = 16;
    std::size_t const n = entries.size();
    if (n > SMALL) {
        return false;
    }
    std::array<std::uint8_t, SMALL> keyOf{}; // the first entry with an equal key
    for (std::size_t i = 0; i < n; ++i) {
        keyOf[i] = std::uint8_t(i);
        Hmi::Variable const& key = *entries[i].first->GetKey();
        for (std::size_t j = 0; j < i; ++j) {
            Hmi::Variable const& other = *entries[j].first->GetKey();
            if (!(key < other) && !(other < key)) {
                keyOf[i] = keyOf[j];
                break;
            }
        }
    }
    std::array<std::uint8_t, SMALL> order{};
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t at = i;
        while (at > 0 && before(entries[i], entries[order[at - 1]])) {
            order[at] = order[at - 1];
            --at;
        }
        order[at] = std::uint8_t(i);
    }
    // The entry that takes place p: the next one, in the entries' own
    // order, of the key that the sorted order puts there.
    std::array<std::uint8_t, SMALL> nextOfKey{};
    std::array<DataRowPair, SMALL> sorted;
    for (std::size_t p = 0; p < n; ++p) {
        std::uint8_t const key = keyOf[order[p]];
        std::size_t next = nextOfKey[key];
        while (keyOf[next] != key) {
            ++next;
        }
        sorted[p] = std::move(entries[next]);
        nextOfKey[key] = std::uint8_t(next + 1);
    }
    std::move(sorted.begin(), sorted.begin() + std::ptrdiff_t(n), entries.begin());
    return true;
}

void QueryProcessor::dumpAlarms(std::uint32_t context, ResultSet const& set) {
    auto const& ch = channel();
    if (!ch.engine.isLevel(Hmi::TRACE_LEVEL_DETAIL) || !ch.engine.isFlag(ch.flags.callbackFull)) {
        return;
    }
    CHmiQIPtr<IDataColumns> header;
    if (m_cacheAccess) {
        m_cacheAccess->GetDataSetHeader(&header);
    }
    std::vector<std::uint32_t> used;
    {
        std::lock_guard lock(m_queryLock);
        for (Hmi::Variable const& item : m_query->usedColumns()) {
            if (auto const* index = item.as<Hmi::UIntegerVar>()) {
                used.push_back(index->value());
            }
        }
    }
    for (DataRowPair const& pair : set.entries()) {
        std::string text = "\r\n";
        for (std::uint32_t const column : used) {
            text += "       ";
            if (header) {
                text += header->GetColumnName(column).c_str();
            }
            text += ": ";
            Hmi::Variable const* value = pair.first ? pair.first->GetColumnValue(column) : nullptr;
            text += value != nullptr ? value->toString().c_str() : "[NULL]";
            text += "\r\n";
        }
        ch.engine.writeFlag(ch.flags.callbackFull, "Send %1 - Alarm Dump - Reason %2 %3",
                            {context, reasonText(pair.second), text});
    }
}

// ---------------------------------------------------------------------------
// The table of result sets

QueryProcessor::Pending* QueryProcessor::lookUpPending(std::uint32_t context) noexcept {
    auto const it = m_resultSets.find(context);
    return it != m_resultSets.end() ? &it->second : nullptr;
}

QueryProcessor::SetKind QueryProcessor::kindOf(std::uint32_t context) const noexcept {
    auto const it = m_resultSets.find(context);
    if (it == m_resultSets.end()) {
        return SetKind::None;
    }
    return it->second.set->isAnswer == 1 ? SetKind::Answer : SetKind::Update;
}

bool QueryProcessor::hasPendingAnswer() {
    std::lock_guard lock(m_tableLock);
    for (auto const& [context, pending] : m_resultSets) {
        if (pending.set->isAnswer == 1) {
            return true;
        }
    }
    return false;
}

QueryProcessor::Pending QueryProcessor::takePending(std::uint32_t context) {
    std::lock_guard lock(m_tableLock);
    auto const it = m_resultSets.find(context);
    if (it == m_resultSets.end()) {
        return {};
    }
    Pending pending = std::move(it->second);
    // The node is kept for the next set prepared.
    ResultSetTable::node_type node = m_resultSets.extract(it);
    if (m_spareNode.empty()) {
        m_spareNode = std::move(node);
    }
    return pending;
}

void QueryProcessor::discardSets() {
    ResultSetTable discarded;
    {
        std::lock_guard query(m_queryLock);
        std::lock_guard lock(m_tableLock);
        discarded.swap(m_resultSets);
    }
    // Destroyed here, outside the table's lock (the rows are released).
}

std::size_t QueryProcessor::PendingCount() {
    std::lock_guard lock(m_tableLock);
    return m_resultSets.size();
}

CHmiQIPtr<IDataCacheAccess> QueryProcessor::currentCache() {
    std::lock_guard lock(m_resultSetLock);
    return m_cacheAccess;
}

} // namespace Hmi::QF
