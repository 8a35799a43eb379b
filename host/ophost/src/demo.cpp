/*
 * Renders the operators one after another on the built-in pictures and gathers an HTML page about
 * them in memory. For each one, the page first gets its name, kind and parameters, then either its
 * contact sheet or the error that stopped the render. A failed render is counted and the loop goes
 * on, while an interruption ends the run. The page is written and committed last, so it tells how
 * every render went.
 */
#include "demo.h"

#include "outputs.h"
#include "run.h"

#include "opkit/interrupt.h"
#include "opkit/names.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace ophost {
namespace {

// Filters: the source picture beside its result. Transitions: eight frames
// of a run from one picture to the other, both ends included.
RenderOptions demoOptions(const opkit::Operator &op, const std::string &sheet, Size size) {
    // The picture goes out only as a contact sheet; for a filter in1 and the frame count keep
    // their defaults.
    RenderOptions options;
    options.name = op.name();
    options.size = size;
    options.sheet = sheet;
    if (op.isFilter()) {
        options.in0 = "pattern:rings";
        options.sheetWithSource = true;
    } else {
        options.in0 = "pattern:bars";
        options.in1 = "pattern:rings";
        options.frames = 8;
    }
    return options;
}

// Names, values and descriptions come from the operators, so they are escaped before they enter
// the page. The description sits inside the span of the allowed values, which is closed after it.
std::string parameterList(const opkit::Operator &op) {
    if (op.params().empty()) return "<p>No parameters.</p>\n";
    std::string html = "<ul>\n";
    for (const opkit::Param &param : op.params()) {
        html += "<li><code>" + opkit::escapeMarkup(param.name) +
                "</code> = " + opkit::escapeMarkup(param.valueText(param.defaultValue)) + " <span class=\"allowed\">(" +
                (param.isChoice() ? "one of " : "") + opkit::escapeMarkup(param.allowedText()) + ")";
        if (!param.description.empty()) html += ": " + opkit::escapeMarkup(param.description);
        html += "</span></li>\n";
    }
    return html + "</ul>\n";
}

} // namespace

int runDemo(const std::vector<std::unique_ptr<opkit::Operator>> &operators, const std::string &folder, Size size) {
    // A folder that is already there is used again. mkdir makes one level only, so the parent must
    // exist.
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
        throw opkit::Error("cannot make the folder " + folder + ": " + std::strerror(errno));
    int failures = 0;
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Operators</title>\n"
        "<style>body{font-family:sans-serif;background:#202020;color:#e0e0e0;margin:2em}"
        "section{margin-bottom:2.5em}h2{margin-bottom:0.2em}.kind{color:#a0a0a0}"
        ".allowed{color:#a0a0a0}.failed{color:#ff8080}code{color:#fff}</style>\n</head>\n<body>\n"
        "<h1>Operators</h1>\n<p>Each operator with its default values on the built-in pictures: a filter's source "
        "beside its result, a transition's run in eight frames from the first picture to the second.</p>\n";
    for (const auto &op : operators) {
        // The page names the sheet without the folder, as index.html lies beside it; the render
        // gets the full path.
        const std::string sheet = op->name() + ".png";
        html += "<section id=\"" + opkit::escapeMarkup(op->name()) + "\">\n<h2>" + opkit::escapeMarkup(op->name()) +
                "</h2>\n<p class=\"kind\">" + op->kindText() + ", " + op->layoutText() + " layout &middot; <code>" +
                opkit::escapeMarkup(op->ident()) + "</code></p>\n" + parameterList(*op);
        try {
            renderRun(*op, demoOptions(*op, folder + "/" + sheet, size), false);
            // Reached only when the render returned, so a failed operator gets no broken image.
            html += "<img src=\"" + opkit::escapeMarkup(sheet) + "\" alt=\"" + opkit::escapeMarkup(op->name()) +
                    " contact sheet\">\n";
        } catch (const opkit::Interrupted &) {
            // Leaves before index.html is opened, and is not counted as an operator's failure.
            throw;
        } catch (const std::exception &error) {
            ++failures;
            std::fprintf(stderr, "ophost: demo of %s: %s\n", op->name().c_str(), error.what());
            html += "<p class=\"failed\">Render failed: " + opkit::escapeMarkup(error.what()) + "</p>\n";
        }
        // Runs after a success and after a recorded failure alike, so the operator is left at its
        // defaults.
        op->resetValues();
        html += "</section>\n";
    }
    html += "</body>\n</html>\n";
    OutputSet outputs;
    const OutputFile &index = outputs.open(folder + "/index.html", "index");
    if (std::fwrite(html.data(), 1, html.size(), index.file()) != html.size())
        throw opkit::writeFailure(index.path(), errno);
    // Done even when some operators failed, because the page shows their errors.
    outputs.commit();
    return failures;
}

} // namespace ophost
