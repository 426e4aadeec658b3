#pragma once

namespace norvane {

// Gives every Qt Quick text input (TextInput, TextField) an accessible interface that an
// assistive technology can type into: the text, editable-text and focus-action interfaces, on
// top of what Qt Quick's own interface for an item offers (its name, role and state from the
// `Accessible` attached properties). Qt Quick 6.4 offers no editable-text interface for them.
//
// A field whose text is hidden (password echo modes) hands out what it shows, one "•" per
// character, never the text itself. Edits arrive as input-method commits, so the field reacts
// as to typing: `textEdited` fires and bindings that follow the user's edits see them.
//
// The field's accessible name is its `accessibleLabel` property when it declares one (Qt Quick
// clears `Accessible.name` of a field that hides its text), else `Accessible.name`.
//
// Installs once per process; call before the first window is shown.
void installAccessibleTextInputs();

}  // namespace norvane
