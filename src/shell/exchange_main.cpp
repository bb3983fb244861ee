// kalviro-exchange: the commands that need libical, nettle and ICU, so that the
// full-screen calendar maps none of them. `kalviro export|import|search` runs it
// (search for ICU's folding of case and accents).
#include "exchange.h"
#include "helper_main.h"
#include "search.h"

namespace {

const HelperCommand exchange_commands[] = {
    {"export", run_export, false},
    {"import", run_import, false},
    {"search", run_search, false},
};

}  // namespace

int main(int argc, char** argv) {
    return run_helper_command("kalviro-exchange", argc, argv, exchange_commands,
                              sizeof exchange_commands / sizeof exchange_commands[0]);
}
