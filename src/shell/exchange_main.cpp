// kalviro-exchange: the commands that need libical, nettle and ICU, so that the
// full-screen calendar maps none of them. `kalviro export|import|search` runs it
// (search for ICU's folding of case and accents).
#include "exchange.h"
#include "helper_main.h"
#include "search.h"

namespace {

int export_from(int argc, char** argv, OpenFolder& calendar) {
    return run_export(argc, argv, calendar);
}

int import_from(int argc, char** argv, OpenFolder& calendar) {
    return run_import(argc, argv, calendar);
}

int search_from(int argc, char** argv, OpenFolder& calendar) {
    return run_search(argc, argv, calendar);
}

const HelperCommand exchange_commands[] = {
    {"export", export_from},
    {"import", import_from},
    {"search", search_from},
};

}  // namespace

int main(int argc, char** argv) {
    return run_helper_command("kalviro-exchange", argc, argv, exchange_commands,
                              sizeof exchange_commands / sizeof exchange_commands[0]);
}
