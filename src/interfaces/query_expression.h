// IQueryExpression and IQueryExpressions: read-only views of a compiled
// query's syntax tree. An expression stands for one node; an expressions
// object is an indexed list of them. Objects returned by the getters are
// borrowed. Once detached (the query was parsed again) every getter answers
// as for an empty node.
#pragma once

#include <cstdint>

#include "host/component.h"
#include "host/values.h"

namespace Hmi::QF {

class IQueryExpressions;

class IQueryExpression : public Hmi::IHmiUnknown {
public:
    // 0 star, 1 column, 2 literal, 4 cast, 5 operator, 6 function call,
    // 7 order item, 8 anything else or detached.
    virtual std::uint32_t GetExpressionType() = 0;
    virtual Hmi::TextVar GetName() = 0;
    virtual Hmi::TextVar GetColumnName() = 0;
    virtual Hmi::TextVar GetAlias() = 0;
    // Data type number of a literal, 0 for other nodes.
    virtual std::uint32_t GetLiteralType() = 0;
    virtual Hmi::AnyTypeVar GetLiteralValue() = 0;
    // Data type number of a cast's target, 0 for other nodes.
    virtual std::uint32_t GetCastType() = 0;
    // 1 arithmetic, 2 logical, 3 comparison, 4 unary, 5 null test, 6 list,
    // 7 range; 0 for a node without operator.
    virtual std::uint32_t GetOperatorClass() = 0;
    virtual Hmi::TextVar GetOperator() = 0;
    virtual IQueryExpression* GetOperand() = 0;
    virtual IQueryExpression* GetOperand2() = 0;
    virtual Hmi::TextVar GetFunctionName() = 0;
    virtual Hmi::ULongVar GetArgumentCount() = 0;
    // Null when index is out of range.
    virtual IQueryExpression* GetArgument(Hmi::ULongVar index) = 0;
    virtual Hmi::BitVar IsInBrackets() = 0;
    virtual Hmi::BitVar IsQuotedName() = 0;
    virtual Hmi::BitVar IsDescending() = 0;
    // The object this one was made from; null for a top-level object.
    virtual IQueryExpression* GetParent() = 0;
    // openQuote and closeQuote may be null (default quotes).
    virtual Hmi::TextVar GetText(bool useAlias, char const* openQuote, char const* closeQuote) = 0;
    virtual Hmi::TextVar GetDisplayText() = 0;
    // Drops every reference into the tree; cannot be undone.
    virtual void Detach() = 0;
};

class IQueryExpressions : public Hmi::IHmiUnknown {
public:
    virtual Hmi::ULongVar GetCount() = 0;
    // Null when index is out of range.
    virtual IQueryExpression* GetAt(Hmi::ULongVar index) = 0;
    // Detaches and releases every element and empties the list.
    virtual void Detach() = 0;
};

} // namespace Hmi::QF
