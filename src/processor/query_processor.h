// QueryProcessor: runs one query against the rows of one data cache for the
// client that activates it. A Read delivers the query's result once; a
// Subscribe also links the processor to the cache, which then reports every
// change, and the processor delivers an update per batch listing the rows
// that entered, changed within or left the result.
//
// Every answer and update is collected in a result set of its own under a
// context number. Rows are tested against the query as the cache reports
// them; a set is sorted by the query's ORDER BY when it is sent and held back
// while the set prepared just before it is still pending, so the client sees
// its answers and updates in order. During a request every update is held
// back until the request's answer is delivered, also one prepared before the
// answer: such an update may carry changes that the answer's snapshot missed.
// A set that cannot be built (memory ran out while preparing, filling or
// ordering it) is dropped whole; the subscriber is then out of step and gets
// a fresh answer with the next update sent, and a request whose own answer
// was lost fails.
//
// Threads and locks. Requests come from the client's thread, updates from the
// data source's thread, and both may be evaluated at once.
//   m_resultSetLock  held by Send while it decides and delivers, also across
//                    the call into the sink; guards m_waitingContexts, the
//                    hold of updates behind an answer, m_sink and
//                    m_cacheAccess.
//   m_queryLock      held while the query (and the column lists it fills) is
//                    replaced, used by Evaluate or by the sort; never held
//                    across a call into the cache or the sink.
//   m_tableLock      guards m_resultSets and m_nextContext; held only for
//                    lookups and changes of the table. Every change of the
//                    table holds m_queryLock too, so that Evaluate, which
//                    holds m_queryLock anyway, looks sets up without it.
// Order: m_resultSetLock, then m_queryLock, then m_tableLock; no path takes them
// the other way round.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "data_rows/result_set.h"
#include "data_rows/row_cells.h"
#include "data_rows/snapshot_consumer.h"
#include "evaluation/query_select.h"
#include "host/component.h"
#include "host/values.h"
#include "interfaces/data_cache_access.h"
#include "interfaces/data_columns.h"
#include "interfaces/data_row.h"
#include "interfaces/data_rows_comparer.h"
#include "interfaces/query_processor.h"
#include "interfaces/query_processor_callback.h"
#include "interfaces/query_result_sink.h"

namespace Hmi::QF {

class QueryProcessor final : public Hmi::ITaviComponent,
                             public IQueryProcessor,
                             public IQueryProcessorCallback,
                             public IDataRowsComparer,
                             public SnapshotConsumer {
public:
    explicit QueryProcessor(Hmi::TextVar const& instanceName);
    ~QueryProcessor() override;

    // One count for the component and all its views.
    std::uint32_t AddRef() override { return ITaviComponent::AddRef(); }
    std::uint32_t Release() override { return ITaviComponent::Release(); }
    Hmi::Result QueryInterface(Hmi::UuidVar const& id, void** out) override;

    // IQueryProcessor
    Hmi::Result Read(Hmi::TextVar const& queryString, Hmi::IHmiUnknown* dataCache,
                     std::uint32_t filterLang) override;
    Hmi::Result Subscribe(Hmi::TextVar const& queryString, Hmi::IHmiUnknown* dataCache,
                          std::uint32_t filterLang) override;
    Hmi::Result GetDataSetHeader(IDataColumns** out) override;
    Hmi::Result GetColumns(Hmi::DynVar** out) override;

    // IQueryProcessorCallback
    std::uint32_t PrepareAnswer() override;
    std::uint32_t PrepareUpdate() override;
    std::int32_t Evaluate(IDataRow* oldRow, IDataRow* newRow, ChangedColumns const* changedColumns,
                          std::uint32_t context) override;
    Hmi::Result Send(std::uint32_t context) override;
    Hmi::Result RequestDetach() override;

    // SnapshotConsumer: an initial read in one pass over the cache's records,
    // making row objects for the matches only. Declined while call or
    // performance tracing is on, so that every row's Evaluate shows.
    bool EvaluateSnapshot(storage::RowSnapshot const& snapshot, ChangedColumns const& changed,
                          std::uint32_t context) override;

    // IDataRowsComparer: the query's ORDER BY on two rows. Used only by the
    // sort, which holds m_queryLock around it.
    std::int32_t Compare(IDataRow* a, IDataRow* b) override;

    // Component hooks.
    Hmi::Result OnCreate(Hmi::TextVar const& creatorName, Hmi::IHmiRegistry* registry) override;
    Hmi::Result OnActivate(Hmi::IHmiUnknown* context) override;
    Hmi::Result OnDeactivate() override;

    // For the host and tests: the number of result sets prepared and not yet
    // delivered.
    std::size_t PendingCount();

private:
    // A prepared set and the query it was filled with (see m_queryGeneration).
    struct Pending {
        std::unique_ptr<ResultSet> set;
        std::uint64_t generation = 0;
        bool lost = false; // a change could not be stored: the set is dropped whole
    };
    using ResultSetTable = std::map<std::uint32_t, Pending>;

    // The column indexes of a column list (items that are no index are
    // skipped), so that a change's flags are checked without reading values;
    // a list of the first 64 columns takes no allocation.
    struct ColumnList {
        ColumnList() = default;
        explicit ColumnList(Hmi::DynVar const& columns);
        void swap(ColumnList& other) noexcept {
            std::swap(low, other.low);
            high.swap(other.high);
            std::swap(listsAny, other.listsAny);
        }
        // True when a listed column is flagged as changed. Missing flags (no
        // vector, or an index past its end) count as changed: a change is
        // never dropped for want of information. Inline: every Evaluate asks.
        bool anyChanged(ChangedColumns const* changed) const noexcept {
            if (changed == nullptr) {
                return listsAny;
            }
            if (lowChanged(low, *changed)) {
                return true;
            }
            std::size_t const known = changed->size();
            for (std::uint32_t const i : high) {
                if (i >= known || (*changed)[i]) {
                    return true;
                }
            }
            return false;
        }

        // anyChanged for the indexes below 64 only.
        static bool lowChanged(std::uint64_t low, ChangedColumns const& changed) noexcept {
            std::size_t const known = changed.size();
            for (std::uint64_t rest = low; rest != 0; rest &= rest - 1) {
                auto const i = std::size_t(std::countr_zero(rest));
                if (i >= known || changed[i]) {
                    return true;
                }
            }
            return false;
        }

        std::uint64_t low = 0;           // the indexes below 64, one bit each
        std::vector<std::uint32_t> high; // the others
        bool listsAny = false;           // the list has items (of any kind)
    };

    IQueryProcessorCallback* callbackView() noexcept { return this; }

    // Shared first steps of Read and Subscribe: the cache binding, the header
    // and the query. Gives the cache in use in access.
    Hmi::Result ensureQuery(Hmi::TextVar const& queryString, Hmi::IHmiUnknown* dataCache,
                            std::uint32_t filterLang, Hmi::CHmiQIPtr<IDataCacheAccess>& access);
    // Read and Subscribe after their traces: the query, for a subscription
    // the link to the cache, then the initial read, with updates held back
    // throughout.
    Hmi::Result request(Hmi::TextVar const& queryString, Hmi::IHmiUnknown* dataCache,
                        std::uint32_t filterLang, bool subscribe);
    // The request's work between the hold and its release; it may throw.
    Hmi::Result linkAndRead(Hmi::TextVar const& queryString, Hmi::IHmiUnknown* dataCache,
                            std::uint32_t filterLang, bool subscribe);
    // A request holds updates back from its start until its answer is
    // delivered or the request ends without one.
    void beginRequest();
    void endRequest();
    std::uint32_t prepare(std::uint32_t isAnswer, char const* message);
    // The answer set of context for a batch of rows, with m_queryLock held:
    // emptied when the query was replaced since it was prepared; null (and
    // traced per row) when there is none.
    ResultSet* answerSet(std::uint32_t context, std::size_t rows);

    // Evaluate's work past its traces: the change's entries into the
    // context's set, the rows read typed where typed is true.
    void evaluateChange(IDataRow* oldRow, IDataRow* newRow, ChangedColumns const* changed,
                        std::uint32_t context, bool typed) noexcept;
    // Whether row passes the query (m_queryLock held); throws std::bad_alloc
    // when memory ran out. The cache's own rows are read as typed cells
    // when typed is true, every other row through IDataRow.
    bool matches(IDataRow* row, std::uint32_t lang, bool typed);
    static bool isMatch(Result verdict);
    // Whether rows may be tested on their typed cells: not while call or
    // performance tracing is on, which shows the general path as it runs.
    static bool typedReadsAllowed() noexcept;
    // Compare for the sort of a set; throws std::bad_alloc when memory ran out.
    std::int32_t compareForSort(IDataRow* a, IDataRow* b);

    // Send's work past its traces.
    Hmi::Result sendAndResynchronise(std::uint32_t context);
    Hmi::Result sendLocked(std::uint32_t context);
    // A set that could not be built: it is dropped, and the client is out of step.
    void markLost(std::uint32_t context, bool isAnswer) noexcept;
    // A fresh answer for a subscriber out of step; no processor lock held.
    void resynchroniseIfOutOfStep() noexcept;

    // With m_resultSetLock held; the second form also with query, a hold of
    // m_queryLock, which it releases before the sink is called.
    Hmi::Result deliver(std::uint32_t context);
    Hmi::Result deliver(std::uint32_t context, std::unique_lock<std::mutex>& query);
    // Clears a set filled with a replaced query and sorts it; false when
    // memory runs out. m_queryLock held.
    bool readyToSend(ResultSet& set, std::uint64_t generation) noexcept;
    // Hands a set to the sink, which keeps it by a reference of its own; an
    // update that is not sent comes back, never handed out.
    std::unique_ptr<ResultSet> sendToSink(std::uint32_t context, std::unique_ptr<ResultSet> owned);
    void sortByOrder(ResultSet& set); // m_queryLock held too
    // sortByOrder for an update of a few entries, without allocating; false
    // (nothing done) for a larger one.
    template <class Before> bool sortSmallUpdate(ResultSet::Entries& entries, Before const& before);
    void dumpAlarms(std::uint32_t context, ResultSet const& set);
    void releaseHeldUpdates();
    // After an unlink: drops every update set, pending, held or waiting.
    void releaseUpdateSets();
    // After Link: keeps the link only while access is still the cache in use.
    bool confirmLink(Hmi::CHmiQIPtr<IDataCacheAccess> const& access);

    // The set of context, for a caller holding m_queryLock (see m_tableLock).
    Pending* lookUpPending(std::uint32_t context) noexcept;
    enum class SetKind { None, Update, Answer };
    // What the table holds under context; m_queryLock or m_tableLock held.
    SetKind kindOf(std::uint32_t context) const noexcept;
    bool hasPendingAnswer();
    // Takes the set of context out of the table; m_queryLock held.
    Pending takePending(std::uint32_t context);
    void discardSets();

    Hmi::CHmiQIPtr<IDataCacheAccess> currentCache();

    Hmi::CHmiQIPtr<IQueryResultSink> m_sink;        // guarded by m_resultSetLock
    Hmi::CHmiQIPtr<IDataCacheAccess> m_cacheAccess; // guarded by m_resultSetLock
    std::atomic<std::uint32_t> m_filterLang{0};
    std::unique_ptr<QuerySelect> m_query; // guarded by m_queryLock; replaced whole by a parse
    ResultSetTable m_resultSets;          // guarded by m_tableLock
    // A delivered set's table node (guarded by m_tableLock), and an update
    // set never handed out (owned, passed on by exchange), for the next sets
    // prepared.
    ResultSetTable::node_type m_spareNode;
    std::atomic<ResultSet*> m_spareSet{nullptr};
    std::mutex m_resultSetLock;
    std::vector<std::uint32_t> m_waitingContexts; // guarded by m_resultSetLock
    Hmi::DynVar m_selectedColumns;                // written under m_queryLock
    ColumnList m_usedList; // the query's used columns; guarded by m_queryLock
    // The same when all of them lie below 64 (m_usedLowOnly), for the
    // relevance test without the lock; written under m_queryLock with it.
    std::atomic<std::uint64_t> m_usedLow{0};
    std::atomic<bool> m_usedLowOnly{true};
    ColumnList m_selectedList;        // m_selectedColumns; guarded by m_queryLock
    storage::DataRowCells m_rowCells; // the row under test in Evaluate; guarded by m_queryLock
    std::uint32_t m_nextContext = 1;  // guarded by m_tableLock
    std::atomic<bool> m_linked{false};

    // Raised by every parse. Entries of a set filled with an older query are
    // dropped: they stem from changes made before the new query's answer was
    // read, which that answer already reflects.
    std::atomic<std::uint64_t> m_queryGeneration{0}; // written under m_queryLock

    // An update sent while a request's answer is still to come is held back
    // and delivered right after that answer, so that a client taking the
    // answer as the full result never loses the update's later changes.
    bool m_holdUpdates = false;               // guarded by m_resultSetLock
    std::vector<std::uint32_t> m_heldUpdates; // guarded by m_resultSetLock

    // A set meant for the subscriber was lost: the next Send reads a fresh
    // answer. m_answerLost: the answer of the request under way was lost.
    std::atomic<bool> m_outOfStep{false};
    std::atomic<bool> m_answerLost{false};
    std::atomic<bool> m_resynchronising{false};

    std::mutex m_queryLock;
    std::mutex m_tableLock;
};

} // namespace Hmi::QF
