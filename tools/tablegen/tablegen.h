// tablegen: writes the plug-ins' constant tables from their rules at build
// time, so every table is plain constant data in the plug-in and nothing is
// computed when a plug-in loads or renders.
//
// A rule file under rules/ defines one or more tables with TABLE_RULE; the
// build asks for a table by name and gets a header fragment <name>.inc that
// defines `static const <type> <name>[<count>]`.
#ifndef TABLEGEN_H
#define TABLEGEN_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tablegen {

class Writer {
public:
    explicit Writer(std::FILE *out) : out_(out) {}
    // `static const int16_t name[values.size()] = {...};`, range-checked.
    void int16Table(const std::string &name, const std::vector<int32_t> &values, const std::string &comment = "");
    void uint16Table(const std::string &name, const std::vector<int32_t> &values, const std::string &comment = "");
    void int32Table(const std::string &name, const std::vector<int32_t> &values, const std::string &comment = "");
    // `static const double name[values.size()] = {...};`, each value written
    // exactly (as a hexadecimal floating-point literal).
    void doubleTable(const std::string &name, const std::vector<double> &values, const std::string &comment = "");
    // A compile-time constant: `static constexpr int32_t name = value;`.
    void constant(const std::string &name, int32_t value, const std::string &comment = "");
    bool ok() const { return ok_; }

private:
    void table(const char *type, int32_t lo, int32_t hi, const std::string &name, const std::vector<int32_t> &values,
               const std::string &comment);
    std::FILE *out_;
    bool ok_ = true;
};

using Rule = void (*)(Writer &);

struct Registration {
    Registration(const char *name, Rule rule);
};

// Rounding helpers shared by the rules.
int32_t roundHalfAway(double value); // to nearest, halves away from zero
int32_t truncate(double value);      // toward zero

} // namespace tablegen

#define TABLE_RULE(name)                                                       \
    static void name##Rule(tablegen::Writer &out);                             \
    static const tablegen::Registration name##Registration(#name, name##Rule); \
    static void name##Rule(tablegen::Writer &out)

#endif
