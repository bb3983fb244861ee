// kalviro-exchange: the commands that need libical, nettle and ICU, so that the
// full-screen calendar maps none of them. `kalviro export|import` runs it.
#include "exchange.h"
#include "helper_main.h"

namespace {

const HelperCommand exchange_commands[] = {
    {"export", run_export},
    {"import", run_import},
};

}  // namespace

int main(int argc, char** argv) {
    return run_helper_command("kalviro-exchange", argc, argv, exchange_commands,
                              sizeof exchange_commands / sizeof exchange_commands[0]);
}
