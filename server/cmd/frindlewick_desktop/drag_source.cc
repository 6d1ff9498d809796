// For the window tests: a small window at the screen's right edge from which the files named on the
// command line can be dragged, as a file manager offers them (text/uri-list). With "--begun FILE"
// first, FILE is made once a drag has begun, so that a test moves on only when the drag is under way.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> uris;
std::string begunFile;

void begun(GtkWidget*, GdkDragContext*, gpointer) {
  if (begunFile.empty()) return;
  if (std::FILE* f = std::fopen(begunFile.c_str(), "w")) std::fclose(f);
}

void giveUris(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  std::vector<char*> list;
  for (auto& u : uris) list.push_back(u.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(data, list.data());
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  int first = 1;
  if (argc > 2 && std::string(argv[1]) == "--begun") {
    begunFile = argv[2];
    first = 3;
  }
  for (int i = first; i < argc; ++i) {
    char* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
    if (uri) uris.emplace_back(uri);
    g_free(uri);
  }
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(w), 140, 140);
  gtk_window_move(GTK_WINDOW(w), 1450, 10);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(w), box);
  GtkTargetEntry target{const_cast<char*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(giveUris), nullptr);
  g_signal_connect(box, "drag-begin", G_CALLBACK(begun), nullptr);
  g_signal_connect(w, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(w);
  gtk_main();
  return 0;
}
