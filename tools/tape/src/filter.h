// The command-line frame shared by the one-file-in, one-file-out converters:
//   prog {options} {infile {outfile}}
// with options as --name=value (or -name=value), the files defaulting to the
// standard streams.
#pragma once
#include <cstdio>
#include <string>

namespace tape {

class Filter {
  public:
    virtual ~Filter() = default;
    // The name used in messages when the command line gives none.
    virtual const char *builtin_name() const = 0;
    // Prints the help text (without its final newline).
    virtual void help(std::FILE *out, const std::string &prog) const = 0;
    // One option: long_flag is true for "--name". Null, or a message that ends
    // the run.
    virtual const char *filter_option(bool long_flag, const std::string &name, const std::string &value) = 0;
    // The conversion. Null, or a message; on a message a named output file is
    // not kept. `err` takes notes along the way.
    virtual const char *filter_convert(std::FILE *in, std::FILE *out, std::FILE *err) = 0;
};

// Runs a filter program on its command line with the process's standard
// streams; returns the exit status.
int filter_main(int argc, char **argv, Filter &filter);

}  // namespace tape
