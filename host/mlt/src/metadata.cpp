// Writes the MLT module's descriptions from the operator registry, so that
// they always name what the services read: for each operator, MLT's YAML
// metadata (`melt -query filter=ops.tint` shows it; MLT's metaschema.yaml
// is the schema) and Kdenlive's effect (filters) or composition
// (transitions) description, with sliders for ranges and entry lists for
// choices.
//
//     mltops-metadata YAML_FOLDER KDENLIVE_FOLDER OPERATOR,OPERATOR,...
//
// writes YAML_FOLDER/ops.<name>.yml and KDENLIVE_FOLDER/effects/ops_<name>.xml
// or KDENLIVE_FOLDER/transitions/ops_<name>.xml for each operator listed.
#include "opkit/names.h"
#include "op_registry.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Folds the name byte by byte; the unsigned char cast keeps tolower defined for bytes above 127.
// The result has to match serviceName in module.cpp, whose metadata function opens ops/<id>.yml by
// the folded service name.
std::string lower(const char *text) {
    std::string out;
    for (const char *c = text; *c; ++c) out += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    return out;
}

// "squeezeDirection" -> "Squeeze direction".
std::string title(const char *name) {
    // A capital starts a new word only once something has been written, so a leading capital gets
    // no space before it. Each capital counts by itself: "rowID" becomes "Row i d".
    std::string out;
    for (const char *c = name; *c; ++c) {
        if (std::isupper(static_cast<unsigned char>(*c)) && !out.empty()) {
            out += ' ';
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
        } else {
            out += out.empty() ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
        }
    }
    return out;
}

// What the operator does, in plain words: the registry row's description
// where the row has one.
template <class Row>
std::string description(const Row &row) {
    std::string text;
    // The test is settled at compile time, so a row type without a description field still
    // compiles. A missing, null or empty description ends in the fallback below, such as "Tint, a
    // filter".
    if constexpr (requires { row.description; })
        if (row.description) text = row.description;
    if (text.empty()) text = std::string(row.name) + ", a " + (row.isFilter() ? "filter" : "transition");
    if (!row.isFilter())
        text += "; it runs over the transition's frames, from the first track's picture to the second's";
    return text;
}

// The unit a range's values count in, from what the registry says they mean.
std::string unitOf(const opregistry::Param &param) {
    // "degrees" counts anywhere in the meaning and is tried first, but "percent" only at its very
    // start: "percent of the width" gives %, "width in percent" gives no unit. A null meaning has
    // none either.
    const std::string meaning = param.meaning ? param.meaning : "";
    if (meaning.find("degrees") != std::string::npos) return "degrees";
    if (meaning.rfind("percent", 0) == 0) return "%";
    return "";
}

// Descriptions may hold colons, commas or percent signs that a plain YAML scalar could misread,
// hence the quotes. Inside them a quote or backslash needs a backslash: say "x" comes out as "say
// \"x\"".
std::string yamlQuoted(const std::string &text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// These texts are written by hand and do not follow the registry, so a change to what areaAt or
// scaleOf in settings.cpp accepts must be repeated here.
const char *const areaMeaning = "the area rectangle the operator works on, X Y W H (or X/Y:WxH) in pixels of the "
                                "profile or, with %, shares of the picture; default the whole picture";
const char *const area1Meaning = "the second picture's area, of the same size as the first's at an origin of its "
                                 "own; default the first's";
const char *const scaleMeaning = "the reduced-scale render: M/D (1/2, 3/4) or auto, which renders a picture smaller "
                                 "than the profile (a scaled preview) reduced by the profile's width over its own";

// Builds the whole document as text and writes nothing to disk. Indentation carries the structure:
// two spaces before a parameter's dash, four before its keys. Operator, parameter and entry names
// go in unquoted, so the registry must keep them to plain YAML words.
std::string yaml(const opregistry::Operator &row) {
    std::ostringstream out;
    out << "schema_version: 7.0\n"
        << "type: " << (row.isFilter() ? "filter" : "transition") << "\n"
        << "identifier: ops." << lower(row.name) << "\n"
        << "title: " << row.name << "\n"
        << "version: 1\n"
        << "creator: video operators\n"
        << "language: en\n"
        << "tags:\n  - Video\n"
        << "description: " << yamlQuoted(description(row)) << "\n"
        << "parameters:\n";
    for (const opregistry::Param &param : row.params()) {
        out << "  - identifier: " << param.name << "\n"
            << "    title: " << title(param.name) << "\n"
            << "    description: " << yamlQuoted(param.meaning ? param.meaning : param.name) << "\n";
        // A choice is offered by its entry names as strings, which staticValue in settings.cpp
        // hands to the operator to parse.
        if (param.kind == OPPARAM_CHOICE) {
            out << "    type: string\n    values:\n";
            for (const opregistry::Entry &entry : param.entries()) out << "      - " << entry.name << "\n";
            // A choice's default is an index into its entries and must be a valid one: with
            // entries soft and hard, 1 writes "default: hard".
            out << "    default: " << param.entries()[static_cast<size_t>(param.defaultValue)].name << "\n"
                << "    widget: combo\n";
        } else {
            out << "    type: integer\n"
                << "    minimum: " << param.min << "\n    maximum: " << param.max << "\n"
                << "    default: " << param.defaultValue << "\n";
            if (const std::string unit = unitOf(param); !unit.empty()) out << "    unit: " << yamlQuoted(unit) << "\n";
            out << "    widget: spinner\n";
        }
        out << "    mutable: yes\n    animation: yes\n";
    }
    // The same conditions as in readSettings: area only where the operator has one, area1 only for
    // transitions among those.
    if (row.area) {
        out << "  - identifier: area\n    title: Area\n    type: rect\n"
            << "    description: " << yamlQuoted(areaMeaning) << "\n    mutable: yes\n    animation: yes\n";
        if (!row.isFilter())
            out << "  - identifier: area1\n    title: Second area\n    type: rect\n"
                << "    description: " << yamlQuoted(area1Meaning) << "\n    mutable: yes\n    animation: yes\n";
    }
    // Written for every operator, as scaleOf runs for every one. It is not marked as animated
    // because scaleOf reads it as one plain string, not by frame position.
    out << "  - identifier: scale\n    title: Scale\n    type: string\n    default: auto\n"
        << "    description: " << yamlQuoted(scaleMeaning) << "\n    mutable: yes\n";
    return out.str();
}

std::string kdenlive(const opregistry::Operator &row) {
    // Has to equal the name under which the module registers the service, since this tag is how
    // Kdenlive finds it.
    const std::string tag = "ops." + lower(row.name);
    const char *element = row.isFilter() ? "effect" : "transition";
    std::ostringstream out;
    out << "<?xml version=\"1.0\"?>\n<!DOCTYPE kpartgui>\n"
        << "<" << element << " tag=\"" << tag << "\" id=\"" << tag << "\">\n"
        << "    <name>" << row.name << " (operators)</name>\n"
        << "    <description>" << opkit::escapeMarkup(description(row)) << "</description>\n"
        << "    <author>video operators</author>\n";
    for (const opregistry::Param &param : row.params()) {
        const std::string comment = param.meaning ? param.meaning : param.name;
        if (param.kind == OPPARAM_CHOICE) {
            // The same names are joined twice because the two places want different separators:
            // soft and hard give "soft;hard" as the values and "soft,hard" as the labels. An entry
            // name must therefore hold neither character.
            std::string list;
            for (const opregistry::Entry &entry : param.entries())
                list += (list.empty() ? "" : ";") + std::string(entry.name);
            std::string display;
            for (const opregistry::Entry &entry : param.entries())
                display += (display.empty() ? "" : ",") + std::string(entry.name);
            out << "    <parameter type=\"list\" name=\"" << param.name << "\" default=\""
                << param.entries()[static_cast<size_t>(param.defaultValue)].name << "\" paramlist=\"" << list << "\">\n"
                << "        <paramlistdisplay>" << display << "</paramlistdisplay>\n";
        } else {
            out << "    <parameter type=\"animated\" name=\"" << param.name << "\" default=\"" << param.defaultValue
                << "\" min=\"" << param.min << "\" max=\"" << param.max << "\"";
            // The degree sign is spelled as its two UTF-8 bytes, the encoding XML assumes when the
            // declaration names none.
            if (const std::string unit = unitOf(param); !unit.empty())
                out << " suffix=\"" << opkit::escapeMarkup(unit == "degrees" ? "\xC2\xB0" : unit) << "\"";
            out << ">\n";
        }
        // Closes the parameter element that either branch above left open.
        out << "        <name>" << opkit::escapeMarkup(title(param.name)) << "</name>\n"
            << "        <comment>" << opkit::escapeMarkup(comment) << "</comment>\n"
            << "    </parameter>\n";
    }
    // Kdenlive puts the profile's size in place of %width and %height, so the default covers the
    // whole picture.
    if (row.area)
        out << "    <parameter type=\"animatedrect\" name=\"area\" default=\"0 0 %width %height\">\n"
            << "        <name>Area</name>\n"
            << "        <comment>" << opkit::escapeMarkup(areaMeaning) << "</comment>\n"
            << "    </parameter>\n";
    out << "</" << element << ">\n";
    return out.str();
}

// Creates missing folders and replaces an existing file. Binary mode keeps line ends as \n on
// every platform.
void write(const std::filesystem::path &path, const std::string &text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Closing flushes the buffer, so the check below also catches a write that fails only then, as
    // on a full disk.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

} // namespace

// Exits with 2 for a wrong argument count, 1 for a failure and 0 otherwise. The first failure
// stops the run, and files written before it stay.
int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s YAML_FOLDER KDENLIVE_FOLDER OPERATOR,OPERATOR,...\n", argv[0]);
        return 2;
    }
    try {
        std::stringstream list(argv[3]);
        // Names are split at commas and not trimmed, so a space after a comma becomes part of the
        // name. An empty list writes nothing and succeeds.
        for (std::string name; std::getline(list, name, ',');) {
            const opregistry::Operator *row = opregistry::find(name);
            if (!row) throw std::runtime_error("no operator " + name + " in the registry");
            // Taken from the registry's row, not from the argument, so the file names follow the
            // registry's spelling.
            const std::string lowered = lower(row->name);
            write(std::filesystem::path(argv[1]) / ("ops." + lowered + ".yml"), yaml(*row));
            write(std::filesystem::path(argv[2]) / (row->isFilter() ? "effects" : "transitions") /
                      ("ops_" + lowered + ".xml"),
                  kdenlive(*row));
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
        return 1;
    }
    return 0;
}
