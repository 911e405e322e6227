// Placeholder: the player arrives with its own change.
#include "player.h"

namespace vorl {

static struct player the_player;
struct player* player;

void player_init(void) { player = &the_player; }
void player_free(void) {}
void player_update(void) {}
int player_play_track(struct track* track) { player->track = track; return PLAYER_OK; }
int player_toggle_pause(void) { return PLAYER_OK; }
int player_pause(void) { return PLAYER_OK; }
int player_resume(void) { return PLAYER_OK; }
int player_next(void) { return PLAYER_OK; }
int player_prev(void) { return PLAYER_OK; }
int player_seek(int) { return PLAYER_OK; }
int player_set_volume(unsigned int) { return PLAYER_OK; }
void player_clear_msg(void) {}
void player_queue_insert(struct track*, size_t) {}
void player_queue_append(struct track*) {}
void player_queue_clear(void) {}

} // namespace vorl
