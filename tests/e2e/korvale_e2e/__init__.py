"""The end-to-end harness: the real korvale binary, run and watched from
outside, one concern a module. docs/testing.md ("The end-to-end harness") says
what each module holds; test_shared_facts holds that list to the modules here."""
