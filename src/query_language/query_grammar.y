/* Grammar of the query language: LALR(1), no error recovery. Tokens are declared in the order of
 * the token table, because syntax error messages list expected tokens in symbol order. The parse
 * stack has a fixed room of 200 entries, and expression trees are limited in depth, so that no
 * text can exhaust memory or the stack of a later walk over the tree. */

%define api.pure full
%define api.prefix {squlp_yy}
%define api.token.prefix {TOK_}
%define api.value.type {squlp::TokenValue}
%define parse.error custom
%expect 0

%parse-param {squlp::SQLParsingData* result} {squlp::QueryScanner* scanner}
%lex-param {squlp::SQLParsingData* result} {squlp::QueryScanner* scanner}

%code requires {
#include "query_language/query_scanner.h"
#include "query_language/syntax_tree.h"
}

%code top {
#include <cstdint>
}

%code {
#include "query_language/token_names.h"

#include <memory>
#include <string>

// The stack lives in fixed storage and never grows: a push that fills it ends the parse.
#define YYINITDEPTH 200
#define YYMAXDEPTH 200

// Runs an action. Running out of memory in it ends the parse as a full stack does (YYNOMEM);
// yylen = 0 leaves the rule's symbols on the stack, so that its %destructor frees those the
// action had not taken yet.
#define GUARDED(...)                                                                           \
    try {                                                                                      \
        __VA_ARGS__                                                                            \
    } catch (...) {                                                                            \
        yylen = 0;                                                                             \
        YYNOMEM;                                                                               \
    }

namespace {

using namespace squlp;

// Errors are reported where the last token read starts: the parser only ever fails on its
// look-ahead, which is that token. So the scanner keeps the one location, and the parser keeps
// no stack of them.
void failAt(SQLParsingData* result, QueryScanner const* scanner, const char* message) {
    result->isValid = false;
    result->errorMessage = message;
    result->errorLine = scanner->location().firstLine;
    result->errorColumn = scanner->location().firstColumn;
}

int squlp_yylex(TokenValue* value, SQLParsingData* result, QueryScanner* scanner) {
    int token = scanner->nextToken(*value);
    if (scanner->failed()) {
        // The scanner ran out of memory: the parse fails like a full stack.
        failAt(result, scanner, "memory exhausted");
    }
    return token;
}

void squlp_yyerror(SQLParsingData* result, QueryScanner* scanner, const char* message) {
    failAt(result, scanner, message);
}

// Takes a value off its stack slot, clearing the slot: should the action run out of memory
// later, the stack's %destructor frees only what the action has not taken.
template <class T> std::unique_ptr<T> own(T*& slot) noexcept {
    std::unique_ptr<T> owned(slot);
    slot = nullptr;
    return owned;
}

// A token's text; it stays valid until the parse ends (a view of the input or of the arena).
std::string_view take(TokenText const& text) noexcept { return text.view(); }

// A column reference; qualifier has no text when the name stands alone.
ExprNode* columnLeaf(TokenText const& qualifier, TokenText const& name, Arena* arena) {
    return makeColumn(take(qualifier), take(name), arena).release();
}

// A literal written as text: a string, date, GUID or CREF.
ExprNode* textLeaf(TokenText const& text, ExprKind kind, Arena* arena) {
    if (kind == ExprKind::StringLiteral)
        return makeStringLiteral(take(text), false, arena).release();
    return makeTypedLiteral(take(text), kind, arena).release();
}

} // namespace

// The arena of the result holder: every node of the tree is placed in it.
#define ARENA (&result->arena)

// Stores a new expression node; a node deeper than the tree limit fails the parse like a full
// stack, so deep left-associative chains cannot build trees that later walks cannot handle.
#define NODE(target, make)                                                                     \
    do {                                                                                       \
        target = (make).release();                                                             \
        if (target->depth > kMaxExpressionDepth) {                                             \
            delete target;                                                                     \
            target = nullptr;                                                                  \
            YYNOMEM;                                                                           \
        }                                                                                      \
    } while (0)
}

%token <ival> INTVAL
%token <fval> FLOATVAL
%token <str> DATEVAL IDENTIFIER STRING GUIDVAL CREFVAL
%token NOTEQUALS LESSEQ GREATEREQ
%token TO_DATETIME TO_STRING TO_ULINT TO_LREAL TO_BOOL TO_LINT GETUTCDATE SUBSTRING TIMESTAMP
%token COALESCE DATEPART DISTINCT NVARCHAR BETWEEN CASCADE DATEADD DEFAULT INTEGER PRIMARY
%token TYPE_OF BEFORE CHOOSE COLUMN CREATE DELETE DOUBLE EXISTS HAVING IFNULL INSERT ISNULL
%token MAXVAL MINVAL NULLIF OFFSET SCHEMA SELECT UNIQUE UPDATE VALUES AFTER ALTER COUNT CROSS
%token FLOAT GROUP INDEX INNER MINUS ORDER OUTER POWER RIGHT TABLE USING WHERE CAST CREF DATE
%token DESC DROP FROM FULL GUID HASH INTO JOIN LEFT LIKE NULL PART TEXT VIEW WITH ADD ALL AND
%token ASC AVG CSV FOR IIF KEY MAX MID MIN NOT OFF SET SUM TBL TOP XOR AS BY IF IN IS OF ON OR
%token TO

%left OR
%left AND
%left XOR
%right NOT
%right '=' EQUALS NOTEQUALS LIKE
%nonassoc BETWEEN IN
%nonassoc '<' '>' LESS GREATER LESSEQ GREATEREQ
%nonassoc IS
%left '+' '-'
%left '*' '/' '%'
%left '&' '^' '|'
%right UMINUS
%left '[' ']'
%left '(' ')'
%left '.'

%type <data> parse_data
%type <stmt> select_statement select_with_paren select_no_paren select_clause
%type <table> table_ref table_ref_name join_clause join_table from_clause
%type <str> schema_name table_name alias opt_alias
%type <list> expr_list opt_order_list
%type <expr> expr_alias expr mono_expr between_expr cast_expr to_expr function_expr
%type <expr> statistic_expr column_name literal join_condition opt_where opt_having
%type <expr> column_order
%type <group> opt_group
%type <order> opt_order
%type <joinKind> opt_join_type
%type <direction> opt_order_type
%type <flag> opt_distinct

%destructor { delete $$; } <stmt> <table> <list> <expr> <group> <order>

%start input

%%

input
    : parse_data
    | parse_data ';'
    ;

// A statement is a SELECT statement.
parse_data
    : select_statement              { GUARDED( result->addStatement(own($1)); $$ = result; ) }
    | parse_data ';' select_statement { GUARDED( result->addStatement(own($3)); $$ = result; ) }
    ;

expr_list
    : expr_alias                    { GUARDED( auto list = std::make_unique<ExprList>(); list->push_back(own($1)); $$ = list.release(); ) }
    | expr_list ',' expr_alias      { GUARDED( $1->push_back(own($3)); $$ = $1; ) }
    ;

expr_alias
    : expr opt_alias                { GUARDED( $$ = $1; if ($2.data) $$->alias = take($2); ) }
    ;

// Every operator is an alternative of expr itself, so that a parse reduces each operator once
// rather than through a chain of one-alternative rules; precedence comes from the operator
// tokens either way.
expr
    : '(' expr ')'                  { $$ = $2; $$->inBrackets = true; }
    | IDENTIFIER                    { GUARDED( $$ = columnLeaf(TokenText{}, $1, ARENA); ) }
    | IDENTIFIER '.' IDENTIFIER     { GUARDED( $$ = columnLeaf($1, $3, ARENA); ) }
    | '*'                           { GUARDED( $$ = makeStar(ARENA).release(); ) }
    | STRING                        { GUARDED( $$ = textLeaf($1, ExprKind::StringLiteral, ARENA); ) }
    | DATEVAL                       { GUARDED( $$ = textLeaf($1, ExprKind::DateLiteral, ARENA); ) }
    | GUIDVAL                       { GUARDED( $$ = textLeaf($1, ExprKind::GuidLiteral, ARENA); ) }
    | CREFVAL                       { GUARDED( $$ = textLeaf($1, ExprKind::CrefLiteral, ARENA); ) }
    | FLOATVAL                      { GUARDED( $$ = makeFloatLiteral($1, ARENA).release(); ) }
    | INTVAL                        { GUARDED( $$ = makeIntLiteral($1, ARENA).release(); ) }
    | mono_expr
    | '-' INTVAL                    { GUARDED( $$ = makeIntLiteral(static_cast<std::int64_t>(0 - static_cast<std::uint64_t>($2)), ARENA).release(); ) }
    | '-' FLOATVAL                  { GUARDED( $$ = makeFloatLiteral(-$2, ARENA).release(); ) }
    | '-' column_name               { GUARDED( NODE($$, makeUnary(OperatorKind::UnaryMinus, own($2), false, ARENA)); ) }
    | '-' mono_expr                 { GUARDED( NODE($$, makeUnary(OperatorKind::UnaryMinus, own($2), false, ARENA)); ) }
    | '-' '(' expr ')'              { GUARDED( NODE($$, makeUnary(OperatorKind::UnaryMinus, own($3), true, ARENA)); ) }
    | NOT expr                      { GUARDED( NODE($$, makeUnary(OperatorKind::Not, own($2), false, ARENA)); ) }
    | expr IS NULL                  { GUARDED( NODE($$, makeUnary(OperatorKind::IsNull, own($1), false, ARENA)); ) }
    | expr IS NOT NULL              { GUARDED( NODE($$, makeUnary(OperatorKind::IsNotNull, own($1), false, ARENA)); ) }
    | expr '-' expr                 { GUARDED( NODE($$, makeBinary(own($1), OperatorKind::Minus, own($3), ARENA)); ) }
    | expr '+' expr                 { GUARDED( NODE($$, makeBinary(own($1), OperatorKind::Plus, own($3), ARENA)); ) }
    | expr '/' expr                 { GUARDED( NODE($$, makeBinary(own($1), OperatorKind::Divide, own($3), ARENA)); ) }
    | expr '*' expr                 { GUARDED( NODE($$, makeBinary(own($1), OperatorKind::Multiply, own($3), ARENA)); ) }
    | expr '%' expr                 { GUARDED( NODE($$, makeBinary(own($1), OperatorKind::Modulo, own($3), ARENA)); ) }
    | expr '&' expr                 { GUARDED( NODE($$, makeBinary(own($1), OperatorKind::BitAnd, own($3), ARENA)); ) }
    | expr '^' expr                 { GUARDED( NODE($$, makeBinary(own($1), OperatorKind::BitXor, own($3), ARENA)); ) }
    | expr '|' expr                 { GUARDED( NODE($$, makeBinary(own($1), OperatorKind::BitOr, own($3), ARENA)); ) }
    | expr AND expr                 { GUARDED( NODE($$, makeBinary(own($1), OperatorKind::And, own($3), ARENA)); ) }
    | expr OR expr                  { GUARDED( NODE($$, makeBinary(own($1), OperatorKind::Or, own($3), ARENA)); ) }
    | expr XOR expr                 { GUARDED( NODE($$, makeBinary(own($1), OperatorKind::Xor, own($3), ARENA)); ) }
    | expr '=' expr                 { GUARDED( NODE($$, makeBinary(own($1), OperatorKind::Equals, own($3), ARENA)); ) }
    | expr '<' expr                 { GUARDED( NODE($$, makeBinary(own($1), OperatorKind::Less, own($3), ARENA)); ) }
    | expr '>' expr                 { GUARDED( NODE($$, makeBinary(own($1), OperatorKind::Greater, own($3), ARENA)); ) }
    | expr EQUALS expr              { GUARDED( NODE($$, makeBinary(own($1), OperatorKind::Equals, own($3), ARENA)); ) }
    | expr NOTEQUALS expr           { GUARDED( NODE($$, makeBinary(own($1), OperatorKind::NotEquals, own($3), ARENA)); ) }
    | expr LESSEQ expr              { GUARDED( NODE($$, makeBinary(own($1), OperatorKind::LessEq, own($3), ARENA)); ) }
    | expr GREATEREQ expr           { GUARDED( NODE($$, makeBinary(own($1), OperatorKind::GreaterEq, own($3), ARENA)); ) }
    | expr LIKE expr                { GUARDED( NODE($$, makeBinary(own($1), OperatorKind::Like, own($3), ARENA)); ) }
    | expr NOT LIKE expr            { GUARDED( NODE($$, makeBinary(own($1), OperatorKind::NotLike, own($4), ARENA)); ) }
    | expr BETWEEN between_expr AND between_expr
        { GUARDED( NODE($$, makeRange(own($1), OperatorKind::Between, own($3), own($5), ARENA)); ) }
    | expr BETWEEN '(' expr ')' AND between_expr
        { GUARDED( NODE($$, makeRange(own($1), OperatorKind::Between, own($4), own($7), ARENA)); ) }
    | expr BETWEEN between_expr AND '(' expr ')'
        { GUARDED( NODE($$, makeRange(own($1), OperatorKind::Between, own($3), own($6), ARENA)); ) }
    | expr BETWEEN '(' expr ')' AND '(' expr ')'
        { GUARDED( NODE($$, makeRange(own($1), OperatorKind::Between, own($4), own($8), ARENA)); ) }
    | expr NOT BETWEEN between_expr AND between_expr
        { GUARDED( NODE($$, makeRange(own($1), OperatorKind::NotBetween, own($4), own($6), ARENA)); ) }
    | expr NOT BETWEEN '(' expr ')' AND between_expr
        { GUARDED( NODE($$, makeRange(own($1), OperatorKind::NotBetween, own($5), own($8), ARENA)); ) }
    | expr NOT BETWEEN between_expr AND '(' expr ')'
        { GUARDED( NODE($$, makeRange(own($1), OperatorKind::NotBetween, own($4), own($7), ARENA)); ) }
    | expr NOT BETWEEN '(' expr ')' AND '(' expr ')'
        { GUARDED( NODE($$, makeRange(own($1), OperatorKind::NotBetween, own($5), own($9), ARENA)); ) }
    | expr IN '(' expr_list ')'     { GUARDED( NODE($$, makeMembership(own($1), OperatorKind::In, own($4), ARENA)); ) }
    | expr NOT IN '(' expr_list ')' { GUARDED( NODE($$, makeMembership(own($1), OperatorKind::NotIn, own($5), ARENA)); ) }
    ;

mono_expr
    : cast_expr
    | to_expr
    | function_expr
    | statistic_expr
    ;

between_expr
    : literal
    | column_name
    | mono_expr
    ;

cast_expr
    : CAST '(' expr AS INTEGER ')'  { GUARDED( NODE($$, makeCast(own($3), CastTarget::Integer, ARENA)); ) }
    | CAST '(' expr AS FLOAT ')'    { GUARDED( NODE($$, makeCast(own($3), CastTarget::Double, ARENA)); ) }
    | CAST '(' expr AS DOUBLE ')'   { GUARDED( NODE($$, makeCast(own($3), CastTarget::Double, ARENA)); ) }
    | CAST '(' expr AS TEXT ')'     { GUARDED( NODE($$, makeCast(own($3), CastTarget::Text, ARENA)); ) }
    | CAST '(' expr AS NVARCHAR ')' { GUARDED( NODE($$, makeCast(own($3), CastTarget::Text, ARENA)); ) }
    | CAST '(' expr AS DATE ')'     { GUARDED( NODE($$, makeCast(own($3), CastTarget::Date, ARENA)); ) }
    | CAST '(' expr AS GUID ')'     { GUARDED( NODE($$, makeCast(own($3), CastTarget::Guid, ARENA)); ) }
    | CAST '(' expr AS CREF ')'     { GUARDED( NODE($$, makeCast(own($3), CastTarget::Cref, ARENA)); ) }
    ;

to_expr
    : TO_DATETIME '(' IDENTIFIER ')' { GUARDED( $$ = makeFunction(FunctionKind::TO_DATETIME, makeColumn({}, take($3), ARENA), nullptr, nullptr, ARENA).release(); ) }
    | TO_STRING '(' IDENTIFIER ')'   { GUARDED( $$ = makeFunction(FunctionKind::TO_STRING, makeColumn({}, take($3), ARENA), nullptr, nullptr, ARENA).release(); ) }
    | TO_LREAL '(' IDENTIFIER ')'    { GUARDED( $$ = makeFunction(FunctionKind::TO_LREAL, makeColumn({}, take($3), ARENA), nullptr, nullptr, ARENA).release(); ) }
    | TO_ULINT '(' IDENTIFIER ')'    { GUARDED( $$ = makeFunction(FunctionKind::TO_ULINT, makeColumn({}, take($3), ARENA), nullptr, nullptr, ARENA).release(); ) }
    | TO_LINT '(' IDENTIFIER ')'     { GUARDED( $$ = makeFunction(FunctionKind::TO_LINT, makeColumn({}, take($3), ARENA), nullptr, nullptr, ARENA).release(); ) }
    | TO_BOOL '(' IDENTIFIER ')'     { GUARDED( $$ = makeFunction(FunctionKind::TO_BOOL, makeColumn({}, take($3), ARENA), nullptr, nullptr, ARENA).release(); ) }
    ;

function_expr
    : GETUTCDATE '(' ')'            { GUARDED( $$ = makeListFunction(FunctionKind::GETUTCDATE, {}, nullptr, ARENA).release(); ) }
    | COALESCE '(' expr_list ')'    { GUARDED( NODE($$, makeListFunction(FunctionKind::COALESCE, {}, own($3), ARENA)); ) }
    | CHOOSE '(' expr_list ')'      { GUARDED( NODE($$, makeListFunction(FunctionKind::CHOOSE, {}, own($3), ARENA)); ) }
    | MAXVAL '(' expr_list ')'      { GUARDED( NODE($$, makeListFunction(FunctionKind::MAXVAL, {}, own($3), ARENA)); ) }
    | MINVAL '(' expr_list ')'      { GUARDED( NODE($$, makeListFunction(FunctionKind::MINVAL, {}, own($3), ARENA)); ) }
    | POWER '(' expr ',' expr ')'   { GUARDED( NODE($$, makeFunction(FunctionKind::POWER, own($3), own($5), nullptr, ARENA)); ) }
    | DATEPART '(' IDENTIFIER ',' expr ')'
        { GUARDED( NODE($$, makeFunction(FunctionKind::DATEPART, makeStringLiteral(take($3), true, ARENA), own($5), nullptr, ARENA)); ) }
    | DATEADD '(' IDENTIFIER ',' expr ',' expr ')'
        { GUARDED( NODE($$, makeFunction(FunctionKind::DATEADD, makeStringLiteral(take($3), true, ARENA), own($5), own($7), ARENA)); ) }
    | SUBSTRING '(' expr ',' INTVAL ',' INTVAL ')'
        { GUARDED( NODE($$, makeFunction(FunctionKind::SUBSTRING, own($3), makeIntLiteral($5, ARENA), makeIntLiteral($7, ARENA), ARENA)); ) }
    | MID '(' expr ',' INTVAL ',' INTVAL ')'
        { GUARDED( NODE($$, makeFunction(FunctionKind::SUBSTRING, own($3), makeIntLiteral($5, ARENA), makeIntLiteral($7, ARENA), ARENA)); ) }
    | ISNULL '(' expr ',' expr ')'  { GUARDED( NODE($$, makeFunction(FunctionKind::ISNULL, own($3), own($5), nullptr, ARENA)); ) }
    | IFNULL '(' expr ',' expr ')'  { GUARDED( NODE($$, makeFunction(FunctionKind::ISNULL, own($3), own($5), nullptr, ARENA)); ) }
    | NULLIF '(' expr ',' expr ')'  { GUARDED( NODE($$, makeFunction(FunctionKind::NULLIF, own($3), own($5), nullptr, ARENA)); ) }
    | IIF '(' expr ',' expr ',' expr ')'
        { GUARDED( NODE($$, makeFunction(FunctionKind::IIF, own($3), own($5), own($7), ARENA)); ) }
    | TYPE_OF '(' IDENTIFIER ')'    { GUARDED( $$ = makeFunction(FunctionKind::TYPE_OF, makeColumn({}, take($3), ARENA), nullptr, nullptr, ARENA).release(); ) }
    | IDENTIFIER '(' ')'            { GUARDED( $$ = makeListFunction(FunctionKind::CUSTOM, take($1), nullptr, ARENA).release(); ) }
    | IDENTIFIER '(' expr_list ')'
        { GUARDED( std::string_view name = take($1); NODE($$, makeListFunction(FunctionKind::CUSTOM, name, own($3), ARENA)); ) }
    ;

statistic_expr
    : COUNT '(' IDENTIFIER ')'      { GUARDED( $$ = makeFunction(FunctionKind::COUNT, makeColumn({}, take($3), ARENA), nullptr, nullptr, ARENA).release(); ) }
    | COUNT '(' DISTINCT IDENTIFIER ')' { GUARDED( $$ = makeFunction(FunctionKind::COUNTDIST, makeColumn({}, take($4), ARENA), nullptr, nullptr, ARENA).release(); ) }
    | AVG '(' IDENTIFIER ')'        { GUARDED( $$ = makeFunction(FunctionKind::AVG, makeColumn({}, take($3), ARENA), nullptr, nullptr, ARENA).release(); ) }
    | MAX '(' IDENTIFIER ')'        { GUARDED( $$ = makeFunction(FunctionKind::MAX, makeColumn({}, take($3), ARENA), nullptr, nullptr, ARENA).release(); ) }
    | MIN '(' IDENTIFIER ')'        { GUARDED( $$ = makeFunction(FunctionKind::MIN, makeColumn({}, take($3), ARENA), nullptr, nullptr, ARENA).release(); ) }
    | SUM '(' IDENTIFIER ')'        { GUARDED( $$ = makeFunction(FunctionKind::SUM, makeColumn({}, take($3), ARENA), nullptr, nullptr, ARENA).release(); ) }
    ;

// The same leaves where only a name or a literal may stand; in expr they are written out, so
// that a leaf there reduces once.
column_name
    : IDENTIFIER                    { GUARDED( $$ = columnLeaf(TokenText{}, $1, ARENA); ) }
    | IDENTIFIER '.' IDENTIFIER     { GUARDED( $$ = columnLeaf($1, $3, ARENA); ) }
    ;

literal
    : STRING                        { GUARDED( $$ = textLeaf($1, ExprKind::StringLiteral, ARENA); ) }
    | DATEVAL                       { GUARDED( $$ = textLeaf($1, ExprKind::DateLiteral, ARENA); ) }
    | GUIDVAL                       { GUARDED( $$ = textLeaf($1, ExprKind::GuidLiteral, ARENA); ) }
    | CREFVAL                       { GUARDED( $$ = textLeaf($1, ExprKind::CrefLiteral, ARENA); ) }
    | FLOATVAL                      { GUARDED( $$ = makeFloatLiteral($1, ARENA).release(); ) }
    | INTVAL                        { GUARDED( $$ = makeIntLiteral($1, ARENA).release(); ) }
    ;

table_ref
    : table_ref_name
    | join_clause
    | '(' select_statement ')' alias
        { GUARDED( $$ = new TableRef(TableRefKind::Select); $$->select.reset(static_cast<SelectStatement*>($2)); $$->alias = take($4); ) }
    ;

table_ref_name
    : table_name opt_alias
        { GUARDED( $$ = new TableRef(TableRefKind::Name); $$->name = take($1); if ($2.data) $$->alias = take($2); ) }
    | schema_name '.' table_name opt_alias
        { GUARDED( $$ = new TableRef(TableRefKind::Name); $$->schema = take($1); $$->name = take($3); if ($4.data) $$->alias = take($4); ) }
    ;

schema_name
    : IDENTIFIER
    ;

table_name
    : IDENTIFIER
    ;

alias
    : AS IDENTIFIER                 { $$ = $2; }
    | IDENTIFIER
    ;

opt_alias
    : alias
    | %empty                        { $$ = TokenText{}; }
    ;

join_clause
    : join_table opt_join_type JOIN join_table ON join_condition
        { GUARDED(
            auto join = std::make_unique<JoinDefinition>();
            join->type = $2;
            join->left = own($1);
            join->right = own($4);
            join->condition = own($6);
            $$ = new TableRef(TableRefKind::Join);
            $$->join = std::move(join);
        ) }
    ;

opt_join_type
    : INNER                         { $$ = JoinKind::Inner; }
    | OUTER                         { $$ = JoinKind::Outer; }
    | LEFT                          { $$ = JoinKind::Left; }
    | RIGHT                         { $$ = JoinKind::Right; }
    | CROSS                         { $$ = JoinKind::Cross; }
    | %empty                        { $$ = JoinKind::Inner; }
    ;

join_table
    : '(' select_statement ')' alias
        { GUARDED( $$ = new TableRef(TableRefKind::Select); $$->select.reset(static_cast<SelectStatement*>($2)); $$->alias = take($4); ) }
    | table_ref_name
    ;

join_condition
    : expr
    ;

select_statement
    : select_with_paren
    | select_no_paren
    ;

select_with_paren
    : '(' select_no_paren ')'       { $$ = $2; }
    | '(' select_with_paren ')'     { $$ = $2; }
    ;

select_no_paren
    : select_clause opt_order       { static_cast<SelectStatement*>($1)->order.reset($2); $$ = $1; }
    ;

select_clause
    : SELECT opt_distinct expr_list from_clause opt_where opt_group
        { GUARDED(
            auto* statement = new SelectStatement();
            statement->distinct = $2;
            statement->selectList = std::move(*own($3));
            statement->fromTable.reset($4);
            statement->whereClause.reset($5);
            statement->groupBy.reset($6);
            $$ = statement;
        ) }
    ;

opt_distinct
    : DISTINCT                      { $$ = true; }
    | %empty                        { $$ = false; }
    ;

from_clause
    : FROM table_ref                { $$ = $2; }
    | %empty                        { $$ = nullptr; }
    ;

opt_where
    : WHERE expr                    { $$ = $2; }
    | %empty                        { $$ = nullptr; }
    ;

opt_group
    : GROUP BY expr_list opt_having
        { GUARDED( $$ = new GroupByDescription(); $$->columns = std::move(*own($3)); $$->having.reset($4); ) }
    | %empty                        { $$ = nullptr; }
    ;

opt_having
    : HAVING expr                   { $$ = $2; }
    | %empty                        { $$ = nullptr; }
    ;

opt_order
    : ORDER BY opt_order_list       { GUARDED( $$ = new OrderByDescription(); $$->items = std::move(*own($3)); ) }
    | %empty                        { $$ = nullptr; }
    ;

opt_order_list
    : column_order                  { GUARDED( auto list = std::make_unique<ExprList>(); list->push_back(own($1)); $$ = list.release(); ) }
    | opt_order_list ',' column_order { GUARDED( $1->push_back(own($3)); $$ = $1; ) }
    ;

column_order
    : column_name opt_order_type    { GUARDED( $$ = makeOrderItem(own($1), $2).release(); ) }
    | to_expr opt_order_type        { GUARDED( $$ = makeOrderItem(own($1), $2).release(); ) }
    | function_expr opt_order_type  { GUARDED( $$ = makeOrderItem(own($1), $2).release(); ) }
    ;

opt_order_type
    : ASC                           { $$ = OrderDirection::Ascending; }
    | DESC                          { $$ = OrderDirection::Descending; }
    | %empty                        { $$ = OrderDirection::Ascending; }
    ;

%%

// "syntax error, unexpected X[, expecting A[ or B[ or C[ or D]]]]", names from the token table.
static int yyreport_syntax_error(const yypcontext_t* context, SQLParsingData* result,
                                 QueryScanner* scanner) {
    constexpr int maxExpected = 4;
    yysymbol_kind_t expected[maxExpected];
    int count = yypcontext_expected_tokens(context, expected, maxExpected);
    if (count < 0)
        return count;
    try {
        std::string message = "syntax error, unexpected ";
        message += tokenName(static_cast<int>(yypcontext_token(context)));
        for (int i = 0; i < count; ++i) {
            message += i == 0 ? ", expecting " : " or ";
            message += tokenName(static_cast<int>(expected[i]));
        }
        result->errorMessage = std::move(message);
    } catch (...) {
        return YYENOMEM; // the parser reports "memory exhausted" instead
    }
    result->isValid = false;
    result->errorLine = scanner->location().firstLine;
    result->errorColumn = scanner->location().firstColumn;
    return 0;
}

namespace squlp {

std::string_view parserSymbolName(int kind) {
    if (kind < 0 || kind >= YYNTOKENS)
        return {};
    return yysymbol_name(static_cast<yysymbol_kind_t>(kind));
}

int parserTokenCount() { return YYNTOKENS; }

} // namespace squlp
