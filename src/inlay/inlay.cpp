// Placeholder translation unit until the terminal side lands.
namespace orva::inlay {}
