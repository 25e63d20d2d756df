// Theme of the page: the four surface colours, the two font stacks and the two gradients.
// Content paths are relative to this file, so the build works from any working directory.
const path = require('path');

module.exports = {
  content: [path.join(__dirname, '../index.html'), path.join(__dirname, '../scripts/*.js')],
  theme: {
    fontFamily: {
      sans: ['"Segoe UI"', 'Inter', 'system-ui', 'sans-serif'],
      mono: ['"Cascadia Code"', 'Consolas', 'ui-monospace', 'monospace'],
    },
    extend: {
      colors: {
        pitchBlack: '#050507',
        bentoElevated: '#1b2030',
        slatePurple: '#464964',
        slatePurpleDark: '#2a2e42',
      },
      backgroundImage: {
        'emerald-grad': 'linear-gradient(135deg, #10b981, #34d399)',
        panel: 'linear-gradient(165deg, #171c2b, #121622)',
      },
    },
  },
  plugins: [],
};
