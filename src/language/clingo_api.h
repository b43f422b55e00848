#pragma once
// The few functions, types and constants of the clingo 5.4 C library that the
// solver wrapper calls. The distribution ships the library without its
// header, so they are declared here. The constants are those of 5.4: later
// releases renumber the show types, so never copy them from a newer header.
#include <cstddef>
#include <cstdint>

extern "C" {

typedef uint64_t clingo_symbol_t;
typedef int32_t clingo_literal_t;
typedef int clingo_error_t;
typedef int clingo_warning_t;
typedef unsigned clingo_solve_mode_bitset_t;
typedef unsigned clingo_show_type_bitset_t;
typedef unsigned clingo_solve_event_type_t;

typedef struct clingo_control clingo_control_t;
typedef struct clingo_model clingo_model_t;
typedef struct clingo_solve_handle clingo_solve_handle_t;
typedef struct clingo_location clingo_location_t;  // only passed through
typedef struct clingo_symbolic_atoms clingo_symbolic_atoms_t;
typedef uint64_t clingo_symbolic_atom_iterator_t;
typedef uint64_t clingo_signature_t;

typedef struct clingo_part {
  const char* name;
  const clingo_symbol_t* params;
  size_t size;
} clingo_part_t;

typedef void (*clingo_logger_t)(clingo_warning_t code, const char* message, void* data);
typedef bool (*clingo_symbol_callback_t)(const clingo_symbol_t* symbols, size_t symbols_size,
                                         void* data);
typedef bool (*clingo_ground_callback_t)(const clingo_location_t* location, const char* name,
                                         const clingo_symbol_t* arguments, size_t arguments_size,
                                         void* data, clingo_symbol_callback_t symbol_callback,
                                         void* symbol_callback_data);
typedef bool (*clingo_solve_event_callback_t)(clingo_solve_event_type_t type, void* event,
                                              void* data, bool* goon);

// Error codes.
enum : clingo_error_t {
  clingo_error_success = 0,
  clingo_error_runtime = 1,
  clingo_error_logic = 2,
  clingo_error_bad_alloc = 3,
  clingo_error_unknown = 4,
};

// Solve modes.
enum : clingo_solve_mode_bitset_t {
  clingo_solve_mode_async = 1,
  clingo_solve_mode_yield = 2,
};

// Show types of 5.4 (a later release's "all" is 31 and "complement" 32).
enum : clingo_show_type_bitset_t {
  clingo_show_type_csp = 1,
  clingo_show_type_shown = 2,
  clingo_show_type_atoms = 4,
  clingo_show_type_terms = 8,
  clingo_show_type_all = 15,
  clingo_show_type_complement = 16,
};

bool clingo_control_new(const char* const* arguments, size_t arguments_size,
                        clingo_logger_t logger, void* logger_data, unsigned message_limit,
                        clingo_control_t** control);
void clingo_control_free(clingo_control_t* control);
bool clingo_control_add(clingo_control_t* control, const char* name,
                        const char* const* parameters, size_t parameters_size,
                        const char* program);
bool clingo_control_ground(clingo_control_t* control, const clingo_part_t* parts,
                           size_t parts_size, clingo_ground_callback_t ground_callback,
                           void* ground_callback_data);
bool clingo_control_solve(clingo_control_t* control, clingo_solve_mode_bitset_t mode,
                          const clingo_literal_t* assumptions, size_t assumptions_size,
                          clingo_solve_event_callback_t notify, void* data,
                          clingo_solve_handle_t** handle);

// Stops the search running on the control, or the next one right as it
// starts; safe to call from any thread while the control exists.
void clingo_control_interrupt(clingo_control_t* control);

bool clingo_solve_handle_resume(clingo_solve_handle_t* handle);
bool clingo_solve_handle_model(clingo_solve_handle_t* handle, const clingo_model_t** model);
bool clingo_solve_handle_close(clingo_solve_handle_t* handle);

bool clingo_model_symbols_size(const clingo_model_t* model, clingo_show_type_bitset_t show,
                               size_t* size);
bool clingo_model_symbols(const clingo_model_t* model, clingo_show_type_bitset_t show,
                          clingo_symbol_t* symbols, size_t size);

// Whether a program literal is true in the model.
bool clingo_model_is_true(const clingo_model_t* model, clingo_literal_t literal, bool* result);

// The ground atoms of the control's program, in the order the model symbol
// lists follow; a null signature iterates over every signature.
bool clingo_control_symbolic_atoms(const clingo_control_t* control, const clingo_symbolic_atoms_t** atoms);
bool clingo_symbolic_atoms_begin(const clingo_symbolic_atoms_t* atoms, const clingo_signature_t* signature,
                                 clingo_symbolic_atom_iterator_t* iterator);
bool clingo_symbolic_atoms_end(const clingo_symbolic_atoms_t* atoms, clingo_symbolic_atom_iterator_t* iterator);
bool clingo_symbolic_atoms_iterator_is_equal_to(const clingo_symbolic_atoms_t* atoms,
                                                clingo_symbolic_atom_iterator_t a,
                                                clingo_symbolic_atom_iterator_t b, bool* equal);
bool clingo_symbolic_atoms_next(const clingo_symbolic_atoms_t* atoms, clingo_symbolic_atom_iterator_t iterator,
                                clingo_symbolic_atom_iterator_t* next);
bool clingo_symbolic_atoms_symbol(const clingo_symbolic_atoms_t* atoms, clingo_symbolic_atom_iterator_t iterator,
                                  clingo_symbol_t* symbol);
bool clingo_symbolic_atoms_literal(const clingo_symbolic_atoms_t* atoms, clingo_symbolic_atom_iterator_t iterator,
                                   clingo_literal_t* literal);

// The size counts the terminating NUL.
bool clingo_symbol_to_string_size(clingo_symbol_t symbol, size_t* size);
bool clingo_symbol_to_string(clingo_symbol_t symbol, char* string, size_t size);

// Interns a string; the result lives as long as the library.
bool clingo_add_string(const char* string, const char** result);

// The last error of the calling thread.
clingo_error_t clingo_error_code();
const char* clingo_error_message();
const char* clingo_error_string(clingo_error_t code);

}  // extern "C"
