// The built-in answer-file templates of the Linux distributions. Each "%s" is a placeholder,
// filled in order; the templates hold no other "%s".
#pragma once

extern const char kKickstartTemplate[];
extern const char kPreseedTemplate[];
extern const char kAutoYaSTTemplate[];
extern const char kAutoYaSTSoftware[];
extern const char kAutoInstTemplate[];
