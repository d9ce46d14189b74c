// The values of NAME=VALUE arguments. VALUE is read as one literal of the
// query language by the plug-in itself: "SELECT <VALUE>, 0" is parsed with an
// IQuerySelect, the expression views must show exactly the one item before
// the 0 (a literal, a negated number, or TRUE/FALSE), and the item is
// evaluated. NULL makes the name present without a value; anything else is a
// text as written.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli.h"
#include "host/component.h"
#include "host/values.h"
#include "interfaces/query_select.h"

namespace qf {

class HostSession;

class LiteralReader {
public:
    // Makes the QuerySelectComponent that reads the literals.
    explicit LiteralReader(HostSession& session);

    // False when the plug-in could not give a QuerySelectComponent.
    bool ok() const { return m_select != nullptr; }
    // The value of one VALUE; null for NULL.
    std::unique_ptr<Hmi::Variable> read(std::string const& text);
    // The value set of the assignments, in order (a later name replaces an
    // earlier one).
    void fill(std::vector<Assignment> const& assignments, Hmi::MappingVar& values);

private:
    std::unique_ptr<Hmi::Variable> readLiteral(std::string const& text);

    HostSession& m_session;
    Hmi::CHmiQIPtr<Hmi::IHmiUnknown> m_component;
    Hmi::CHmiQIPtr<Hmi::QF::IQuerySelect> m_select;
};

} // namespace qf
