// A long assistant answer: headings, paragraphs with inline marks and links,
// lists, task lists, tables, strikethrough, autolinks and code blocks.
export function longAnswer(sections = 60) {
  const parts = ["# A long answer\n"];
  for (let i = 1; i <= sections; i++) {
    parts.push(`## Section ${i}\n`);
    parts.push(
      `Paragraph ${i} with **bold**, *italic*, \`inline code\`, ~~struck~~ text, a [link](https://example.org/${i}) and www.example.com/${i}. ` +
        "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore magna aliqua.\n",
    );
    parts.push(`- item one of ${i}\n- item two with \`code\`\n  - nested item\n1. first\n2. second\n`);
    parts.push(`- [x] done task ${i}\n- [ ] open task ${i}\n`);
    parts.push(
      "| name | value | note |\n|---|---:|:---:|\n" +
        Array.from({ length: 5 }, (_, r) => `| row ${r} | ${r * i} | *n${r}* |`).join("\n") +
        "\n",
    );
    parts.push("```js\nfunction f" + i + "(x) {\n  return x * " + i + ";\n}\n```\n");
    parts.push(`> A quote in section ${i}.\n`);
  }
  return parts.join("\n");
}
