// Not CSS: its custom property names don't count toward the design values.
document.documentElement.style.setProperty('--space-lg', 'var(--space-lg)');
