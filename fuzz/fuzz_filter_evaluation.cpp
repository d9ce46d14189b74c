// Fuzz target for filter evaluation: a filter text from the input, evaluated on
// a value set that gives each of its names a value of a random kind (or none),
// with a value provider that answers, knows nothing, fails or throws. Every
// evaluation ends in a verdict or a failure code, and the same value set gives
// the same verdict twice.
#include "qftest/fuzz_values.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "evaluation/query_filter.h"
#include "host/component.h"
#include "interfaces/value_provider.h"
#include "qftest/counted.h"

namespace {

constexpr Hmi::Result kNotMatched = 0x803C9066;

// A provider whose every answer is drawn from the input.
class FuzzProvider final : public qftest::Pinned<Hmi::QF::IValueProvider> {
public:
    explicit FuzzProvider(FuzzedDataProvider& in) : m_in(in) {}

    Hmi::Result QueryInterface(Hmi::UuidVar const& id, void** out) override {
        return qftest::serveOnly(static_cast<Hmi::QF::IValueProvider*>(this), Hmi::IID_IHmiUnknown,
                                 id, out);
    }

    Hmi::Result GetValue(Hmi::TextVar const&, Hmi::TextVar const&,
                         Hmi::AnyTypeVar& value) override {
        return answer(value);
    }
    Hmi::Result CallFunction(Hmi::TextVar const&, Hmi::DynVar const&,
                             Hmi::AnyTypeVar& result) override {
        return answer(result);
    }
    Hmi::Result GetNextValues(Hmi::Variable const*, Hmi::MappingVar&, Hmi::BitVar& more) override {
        more = Hmi::BitVar(false);
        return 0;
    }

private:
    Hmi::Result answer(Hmi::AnyTypeVar& out) {
        switch (m_in.ConsumeIntegralInRange(0, 4)) {
        case 0:
            return 0; // knows nothing
        case 1:
            return 0x80000000;
        case 2:
            throw std::runtime_error("provider failure");
        default:
            if (auto value = qftest::makeValue(m_in)) {
                out = Hmi::AnyTypeVar(*value);
            }
            return 0;
        }
    }

    FuzzedDataProvider& m_in;
};

void checkVerdict(Hmi::Result r) {
    if (r != 0 && r != kNotMatched && !Hmi::failed(r)) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::string const text = in.ConsumeRandomLengthString(512);
    bool const withProvider = in.ConsumeBool();
    FuzzProvider provider(in);
    {
        Hmi::QF::QueryFilter filter(withProvider ? &provider : nullptr);
        if (Hmi::failed(filter.Parse(Hmi::TextVar(text), nullptr))) {
            return 0;
        }
        Hmi::DynVar names;
        filter.GetVarNames(names);
        Hmi::MappingVar values;
        for (Hmi::Variable const& name : names) {
            // Some names stay out of the set; the rest get a value or NULL.
            if (in.ConsumeIntegralInRange(0, 5) == 0) {
                continue;
            }
            auto value = qftest::makeValue(in);
            values.setAt(name, value.get());
        }
        Hmi::Result const first = filter.EvaluateFilter(values);
        checkVerdict(first);
        if (!withProvider && filter.EvaluateFilter(values) != first) {
            std::abort();
        }
    }
    // The filter released what it held of the provider.
    if (provider.RefCount() != 0) {
        std::abort();
    }
    return 0;
}
