// Fuzz target for the tool's NAME=VALUE reader: any VALUE becomes NULL, a
// literal read by the plug-in or a text as written, and never crashes, hangs
// or leaks; the same VALUE read twice gives the same value, so that no parse
// leaves state behind for the next, and a text is the VALUE unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "host_session.h"
#include "value_literal.h"

namespace {

[[noreturn]] void fault(char const* what, std::string const& text) {
    std::fprintf(stderr, "%s: '%s'\n", what, text.c_str());
    std::abort();
}

// One session for the whole run: loading the plug-in is the slow part.
qf::HostSession& session() {
    static qf::HostSession* const started = [] {
        auto* s = new qf::HostSession();
        std::string error;
        if (!s->start(QF_PLUGIN, {}, error))
            fault("cannot load the plug-in", error);
        return s;
    }();
    return *started;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string const text(reinterpret_cast<char const*>(data), size);
    qf::LiteralReader reader(session());
    if (!reader.ok())
        fault("no query select component", text);
    std::unique_ptr<Hmi::Variable> const first = reader.read(text);
    std::unique_ptr<Hmi::Variable> const second = reader.read(text);
    if ((first == nullptr) != (second == nullptr))
        fault("NULL once only", text);
    if (first == nullptr)
        return 0;
    if (first->type() != second->type() || !(*first == *second))
        fault("the same text read as two values", text);
    if (auto const* asText = first->as<Hmi::TextVar>();
        asText != nullptr && text.find('\'') == std::string::npos && asText->view() != text)
        fault("a text that is not the value as written", text);
    return 0;
}
