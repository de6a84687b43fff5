/* stb_image's decoder, for the decoding bench's peer: its PNM reader alone. */
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNM
#include <stb/stb_image.h>
