// SPDX-License-Identifier: GPL-2.0-or-later
// Links every object of the model library, whole, with nothing else of vorl's: the build fails
// when a model module calls up into the player, the panes or the control, or into curses or
// libmpdclient. Running it does nothing.
int main(void)
{
    return 0;
}
