// QueryEngineComponent: identity, interface table, lifecycle hooks, and the
// filter operations over the filter cache. Every operation catches what
// escapes it and answers with the general failure code; locks are scoped
// and released on every exit.
#include "query_components/query_engine_component.h"

#include "query_components/provider_calls.h"

#include <string>
#include <vector>

#include "evaluation/eval_codes.h"
#include "interfaces/ids.h"
#include "interfaces/value_provider.h"
#include "plugin_core/identity.h"
#include "plugin_core/trace_channels.h"
#include "query_grammar.h"
#include "query_language/query_scanner.h"

namespace Hmi::QF {
namespace {

Hmi::TraceEngine const& trace() noexcept {
    return TraceChannels::queryEngine().engine;
}

// The entry trace of an operation whose only parameter is the filter text;
// checked first so that a silent channel costs one load.
void traceEntry(char const* format, Hmi::TextVar const& filter) noexcept {
    if (trace().isLevel(Hmi::TRACE_LEVEL_DETAIL)) {
        trace().write(Hmi::TRACE_LEVEL_DETAIL, format, {Hmi::TraceArg(filter)});
    }
}

bool isLetter(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// True when text has the shape of the lexer's name: segments (a letter, then
// letters, digits and underscores), each optionally followed by an index
// ("[0]" or digits without a leading zero), joined by dots.
bool hasNameShape(std::string_view text) noexcept {
    std::size_t i = 0;
    std::size_t const n = text.size();
    for (;;) {
        if (i >= n || !isLetter(text[i])) {
            return false;
        }
        ++i;
        while (i < n && (isLetter(text[i]) || isDigit(text[i]) || text[i] == '_')) {
            ++i;
        }
        if (i < n && text[i] == '[') {
            ++i;
            if (i >= n || !isDigit(text[i])) {
                return false;
            }
            bool const zero = text[i] == '0';
            ++i;
            while (!zero && i < n && isDigit(text[i])) {
                ++i;
            }
            if (i >= n || text[i] != ']') {
                return false;
            }
            ++i;
        }
        if (i == n) {
            return true;
        }
        if (text[i] != '.') {
            return false;
        }
        ++i;
    }
}

// True when text reads back as exactly one name token: it has the shape of
// a name and the lexer does not take it for a keyword.
bool isNameToken(std::string_view text) {
    if (!hasNameShape(text)) {
        return false; // also keeps the lexer from ever meeting an unknown character
    }
    squlp::Arena arena; // a name-shaped text has no quotes: it stays empty
    squlp::QueryScanner scanner(text.data(), text.size(), arena);
    if (!scanner.valid()) {
        return false;
    }
    // A name-shaped text lexes as one token: a name, or a keyword (which
    // carries no value).
    squlp::TokenValue value{};
    squlp::TokenLocation location{};
    int const kind = scanner.nextToken(value, location);
    if (kind != TOK_IDENTIFIER) {
        return false;
    }
    squlp::TokenValue rest{};
    int const next = scanner.nextToken(rest, location);
    return next == TOK_YYEOF;
}

// The text of a name-map value that renames a variable: a TextVar, directly
// or inside AnyTypeVar holders of any depth (as the name map itself reads
// it); null for any other value.
Hmi::TextVar const* mappedName(Hmi::Variable const* value) noexcept {
    value = Hmi::unwrapAny(value);
    return value != nullptr ? value->as<Hmi::TextVar>() : nullptr;
}

// A copy of nameMap in which every mapped name that would not read back as
// one name token (a blank, an operator, a quote, a keyword) is written as a
// double-quoted identifier, so that the rewritten filter keeps the structure
// of the original. Rendering doubles the inner quotes of a quoted alias.
// Empty when no name needs it.
std::unique_ptr<Hmi::MappingVar> quotedNameMap(Hmi::MappingVar const& nameMap) {
    std::unique_ptr<Hmi::MappingVar> quoted;
    auto const& entries = nameMap.entries();
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
        Hmi::TextVar const* name = mappedName(entries[i].value);
        // An empty name renames nothing: the variable keeps its own name.
        if (name == nullptr || name->view().empty() || isNameToken(name->view())) {
            continue;
        }
        if (!quoted) {
            quoted = std::make_unique<Hmi::MappingVar>(nameMap);
        }
        std::string text;
        text.reserve(name->view().size() + 2);
        text += '"';
        text += name->view();
        text += '"';
        Hmi::TextVar const replacement{std::string_view(text)};
        quoted->setValueAt(i, &replacement);
    }
    return quoted;
}

// One verdict per element of rows: the filter on the names bound to the
// element's values, or the code of a tuple of the wrong kind or length.
void applyRows(QueryFilter& filter, Hmi::DynVar const& names, Hmi::DynVar const& rows,
               Hmi::DynVar& results) {
    std::uint32_t const count = names.getArrayLength();
    // One map for all rows: its keys are set once, its values per row.
    Hmi::MappingVar values;
    std::vector<std::uint32_t> slots(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        slots[i] = values.setAt(*names.getAt(i), nullptr);
    }
    results.reserve(rows.getArrayLength());
    for (Hmi::Variable const& row : rows) {
        Hmi::Result verdict = QS_BAD_TUPLE;
        if (Hmi::DynVar const* tuple = row.as<Hmi::DynVar>()) {
            verdict = QS_BAD_TUPLE_SIZE;
            if (tuple->getArrayLength() == count) {
                for (std::uint32_t i = 0; i < count; ++i) {
                    values.setValueAt(slots[i], tuple->getAt(i));
                }
                verdict = filter.EvaluateFilter(values);
            }
        } else if (Hmi::RecVar const* record = row.as<Hmi::RecVar>()) {
            verdict = QS_BAD_TUPLE_SIZE;
            if (record->getRecLength() == count) {
                for (std::uint32_t i = 0; i < count; ++i) {
                    values.setValueAt(slots[i], record->getAt(i));
                }
                verdict = filter.EvaluateFilter(values);
            }
        }
        results.append(Hmi::UIntegerVar(verdict));
    }
}

} // namespace

QueryEngineComponent::QueryEngineComponent(Hmi::TextVar const& instanceName)
    : ITaviComponent(instanceName) {}

// The cache member destroys every cached filter; the provider holder
// releases the provider.
QueryEngineComponent::~QueryEngineComponent() = default;

Hmi::Result QueryEngineComponent::QueryInterface(Hmi::UuidVar const& id, void** out) {
    return Hmi::queryViews(id, out,
                           {{Hmi::IID_IHmiComponent, static_cast<Hmi::IHmiComponent*>(this)},
                            {IID_IQueryEngine, static_cast<IQueryEngine*>(this)}});
}

QueryEngineComponent::Acquired QueryEngineComponent::getOrCreate(Hmi::TextVar const& filter,
                                                                 Hmi::MappingVar const* nameMap) {
    Acquired got;
    got.filter = m_filterCache.find(filter.view());
    if (got.filter != nullptr) {
        return got;
    }
    std::unique_ptr<QueryFilter> made = makeFilter(m_valueProvider.get());
    got.parse = made->Parse(filter, nameMap);
    if (Hmi::failed(got.parse)) {
        return got; // destroys the filter; a text that does not parse is never cached
    }
    got.filter = made.get();
    got.owned = m_filterCache.insert(filter.view(), std::move(made));
    return got;
}

Hmi::Result QueryEngineComponent::parseAndOffer(Hmi::TextVar const& filter) {
    Hmi::CHmiQIPtr<IValueProvider> provider;
    bool caching = false;
    {
        CacheLock::ReadGuard const read(m_cacheLock);
        if (m_filterCache.find(filter.view()) != nullptr) {
            return Hmi::RESULT_OK;
        }
        provider = m_valueProvider;
        caching = m_filterCache.maxFilters() != 0;
    }
    // The parse touches nothing the lock guards, so it runs outside it:
    // compiles on several threads proceed together, and evaluations of
    // cached filters never wait for one.
    std::unique_ptr<QueryFilter> made = makeFilter(provider.get());
    Hmi::Result const parse = made->Parse(filter, nullptr);
    if (Hmi::failed(parse) || !caching) {
        return parse; // a cache without room would only hand the filter back
    }
    CacheLock::WriteGuard const write(m_cacheLock);
    // Another caller may have cached the same text meanwhile; that one stays.
    if (m_filterCache.find(filter.view()) == nullptr) {
        made = m_filterCache.insert(filter.view(), std::move(made));
    }
    return parse;
}

std::unique_ptr<QueryFilter> QueryEngineComponent::makeFilter(IValueProvider* provider) {
    Hmi::CHmiQIPtr<IValueProvider> guarded;
    if (provider != nullptr) {
        guarded = new GuardedProvider(provider, m_providerCalls);
    }
    return std::make_unique<QueryFilter>(guarded.get());
}

bool QueryEngineComponent::refusedReentry(char const* operation) const noexcept {
    if (!m_providerCalls.currentThreadInside()) {
        return false;
    }
    if (trace().isLevel(Hmi::TRACE_LEVEL_ERROR)) {
        trace().write(Hmi::TRACE_LEVEL_ERROR,
                      "%1 refused: a value provider of this engine called it back on the same "
                      "thread, which would wait for the engine's own lock",
                      {Hmi::TraceArg(operation)});
    }
    return true;
}

Hmi::CHmiQIPtr<IValueProvider> QueryEngineComponent::currentProvider() const {
    CacheLock::ReadGuard const read(m_cacheLock);
    return m_valueProvider;
}

Hmi::Result QueryEngineComponent::InitFilterCache(Hmi::UIntegerVar maxFilters,
                                                  Hmi::BitVar clearCache,
                                                  Hmi::BitVar evictByLastUse) {
    if (trace().isLevel(Hmi::TRACE_LEVEL_DETAIL)) {
        trace().write(Hmi::TRACE_LEVEL_DETAIL, "Called InitFilterCache(%1, %2, %3)",
                      {maxFilters.value(), clearCache.value(), evictByLastUse.value()});
    }
    if (refusedReentry("InitFilterCache")) {
        return Hmi::RESULT_FAIL;
    }
    CacheLock::WriteGuard const write(m_cacheLock);
    m_filterCache.init(maxFilters.value(), clearCache.value(), evictByLastUse.value());
    return Hmi::RESULT_OK;
}

Hmi::Result QueryEngineComponent::SetValueProvider(IValueProvider* provider) {
    if (refusedReentry("SetValueProvider")) {
        return Hmi::RESULT_FAIL;
    }
    try {
        CacheLock::WriteGuard const write(m_cacheLock);
        if (provider != m_valueProvider.get()) {
            m_valueProvider = provider; // takes the new reference, releases the old one
        }
        return Hmi::RESULT_OK;
    } catch (...) {
        return Hmi::RESULT_FAIL; // from the provider's own AddRef or Release
    }
}

Hmi::Result QueryEngineComponent::ParseFilter(Hmi::TextVar const& filter) {
    traceEntry("Called ParseFilter(\"%1\")", filter);
    if (refusedReentry("ParseFilter")) {
        return Hmi::RESULT_FAIL;
    }
    try {
        return parseAndOffer(filter);
    } catch (...) {
        return Hmi::RESULT_FAIL;
    }
}

Hmi::Result QueryEngineComponent::ParseFilter(Hmi::TextVar const& filter,
                                              Hmi::MappingVar const* nameMap) {
    traceEntry("Called ParseFilter(\"%1\")", filter);
    if (refusedReentry("ParseFilter")) {
        return Hmi::RESULT_FAIL;
    }
    try {
        // A cached filter with no map to apply again is only looked up.
        if (nameMap == nullptr && useCached(filter, [](QueryFilter&) {})) {
            return Hmi::RESULT_OK;
        }
        CacheLock::WriteGuard const write(m_cacheLock);
        if (QueryFilter* cached = m_filterCache.find(filter.view())) {
            if (nameMap == nullptr) {
                return Hmi::RESULT_OK;
            }
            // Parsing again re-applies the map to the cached filter.
            Hmi::Result const r = cached->Parse(filter, nameMap);
            if (Hmi::failed(r)) {
                // A filter left without a statement must not stay cached.
                m_filterCache.erase(filter.view());
            }
            return r;
        }
        return getOrCreate(filter, nameMap).parse;
    } catch (...) {
        return Hmi::RESULT_FAIL;
    }
}

Hmi::Result QueryEngineComponent::ParseFilter(Hmi::TextVar const& filter, Hmi::DynVar* varNames) {
    traceEntry("Called ParseFilter(\"%1\")", filter);
    if (refusedReentry("ParseFilter")) {
        return Hmi::RESULT_FAIL;
    }
    try {
        // Listing the names of a cached filter only reads it, as an
        // evaluation does.
        Hmi::Result listed = Hmi::RESULT_OK;
        if (useCached(filter, [&](QueryFilter& cached) {
                listed = varNames != nullptr ? cached.GetVarNames(*varNames) : Hmi::RESULT_OK;
            })) {
            return listed;
        }
        CacheLock::WriteGuard const write(m_cacheLock);
        Acquired const got = getOrCreate(filter, nullptr);
        if (Hmi::failed(got.parse) || varNames == nullptr) {
            return got.parse;
        }
        return got.filter->GetVarNames(*varNames);
    } catch (...) {
        return Hmi::RESULT_FAIL;
    }
}

Hmi::Result QueryEngineComponent::GetVarNames(Hmi::TextVar const& filter, Hmi::DynVar& varNames) {
    traceEntry("Called GetVarNames(\"%1\")", filter);
    if (refusedReentry("GetVarNames")) {
        return Hmi::RESULT_FAIL;
    }
    try {
        std::unique_ptr<QueryFilter> const temporary = makeFilter(currentProvider().get());
        Hmi::Result const r = temporary->Parse(filter, nullptr);
        if (Hmi::failed(r)) {
            return r;
        }
        return temporary->GetVarNames(varNames);
    } catch (...) {
        return Hmi::RESULT_FAIL;
    }
}

Hmi::Result QueryEngineComponent::ReplaceVarNames(Hmi::TextVar const& filter,
                                                  Hmi::MappingVar const* nameMap,
                                                  Hmi::TextVar& text) {
    traceEntry("Called ReplaceVarNames(\"%1\")", filter);
    if (refusedReentry("ReplaceVarNames")) {
        return Hmi::RESULT_FAIL;
    }
    try {
        std::unique_ptr<Hmi::MappingVar> const quoted =
            nameMap != nullptr ? quotedNameMap(*nameMap) : nullptr;
        std::unique_ptr<QueryFilter> const temporary = makeFilter(currentProvider().get());
        Hmi::Result const r = temporary->Parse(filter, quoted ? quoted.get() : nameMap);
        if (Hmi::failed(r)) {
            return r;
        }
        return temporary->GetFilterText(text, true, true);
    } catch (...) {
        return Hmi::RESULT_FAIL;
    }
}

Hmi::Result QueryEngineComponent::EvaluateFilter(Hmi::TextVar const& filter,
                                                 Hmi::MappingVar const& values) {
    traceEntry("Called EvaluateFilter(\"%1\")", filter);
    if (refusedReentry("EvaluateFilter")) {
        return Hmi::RESULT_FAIL;
    }
    try {
        Hmi::Result verdict = Hmi::RESULT_OK;
        if (useCached(filter,
                      [&](QueryFilter& cached) { verdict = cached.EvaluateFilter(values); })) {
            return verdict;
        }
        // Not cached: take the write lock (never upgrade in place) and look
        // again, since another caller may have inserted it meanwhile.
        CacheLock::WriteGuard const write(m_cacheLock);
        Acquired const got = getOrCreate(filter, nullptr);
        if (Hmi::failed(got.parse)) {
            return got.parse;
        }
        return got.filter->EvaluateFilter(values);
    } catch (...) {
        return Hmi::RESULT_FAIL;
    }
}

Hmi::Result QueryEngineComponent::ApplyFilter(Hmi::TextVar const& filter, Hmi::DynVar const& names,
                                              Hmi::DynVar const& rows, Hmi::DynVar& results) {
    traceEntry("Called ApplyFilter(\"%1\")", filter);
    if (refusedReentry("ApplyFilter")) {
        return Hmi::RESULT_FAIL;
    }
    try {
        results.clear();
        if (useCached(filter,
                      [&](QueryFilter& cached) { applyRows(cached, names, rows, results); })) {
            return Hmi::RESULT_OK;
        }
        CacheLock::WriteGuard const write(m_cacheLock);
        Acquired const got = getOrCreate(filter, nullptr);
        if (Hmi::failed(got.parse)) {
            return got.parse;
        }
        applyRows(*got.filter, names, rows, results);
        return got.parse;
    } catch (...) {
        return Hmi::RESULT_FAIL;
    }
}

Hmi::Result QueryEngineComponent::OnCreate(Hmi::TextVar const&, Hmi::IHmiRegistry*) {
    trace().write(Hmi::TRACE_LEVEL_LIFECYCLE, "Called OnCreate for instance %1",
                  {InstanceName().value()});
    return Hmi::RESULT_OK;
}

Hmi::Result QueryEngineComponent::OnActivate(Hmi::IHmiUnknown*) {
    trace().write(Hmi::TRACE_LEVEL_LIFECYCLE, "called activate for component %1",
                  {componentNameOf(ComponentClass::QueryEngineComponent).value()});
    return Hmi::RESULT_OK;
}

Hmi::Result QueryEngineComponent::OnDeactivate() {
    trace().write(Hmi::TRACE_LEVEL_LIFECYCLE, "called deactivate");
    return Hmi::RESULT_OK;
}

bool QueryEngineComponent::isCached(std::string_view filter) const {
    CacheLock::ReadGuard const read(m_cacheLock);
    return m_filterCache.find(filter) != nullptr;
}

std::size_t QueryEngineComponent::cachedCount() const {
    CacheLock::ReadGuard const read(m_cacheLock);
    return m_filterCache.size();
}

} // namespace Hmi::QF
