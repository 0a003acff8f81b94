# What `cmake --graphviz` draws (docs/architecture.md): the client's own
# libraries, modules and programs and who links whom; no tests, benchmarks,
# stand-ins or system libraries.
set(GRAPHVIZ_GRAPH_NAME "kavrivpn_targets")
set(GRAPHVIZ_EXTERNAL_LIBS FALSE)
set(GRAPHVIZ_INTERFACE_LIBS FALSE)
set(GRAPHVIZ_CUSTOM_TARGETS FALSE)
set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)
set(GRAPHVIZ_GENERATE_DEPENDERS FALSE)
set(GRAPHVIZ_IGNORE_TARGETS "^kavri_warnings$;^kavri_windows_side$;^kavri_flag_images$;^kavri_devservice.*;^devservice$;^devcore$;^kavri_posthog_receiver$;^posthog_receiver$;^kavri_test.*;^kavri_gui_test.*;^kavri_widget_test.*;.*_tests$;^bench_.*;^ns_init$;^in_private_network$;^close_window$;^journey_browser$;^startup_.*")
